// Top-level windows and the clients they hold.
#include "platform/x11/top_levels.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/x11/list_replies.h"

namespace platform::x11 {

namespace {

struct TopAsked {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  unsigned wmState;
};

// How far below a top-level window a client is looked for: frames hold
// their client one to three levels down.
constexpr unsigned kClientDepth = 6;

// A window and what QueryTree and WM_STATE say of it.
struct NodeAsked {
  xcb_query_tree_cookie_t tree;
  unsigned wmState;
};

NodeAsked askNode(xcb_connection_t* c, xcb_window_t w, const Atoms& a) {
  // Length 1: whether the property is there, and the state it holds.
  return {xcb_query_tree(c, w), askProperty(c, w, a.wmState, 1)};
}

// The clients the manager lists, each mapped up the tree to the top-level
// window holding it: a round trip per level, none per window. A listed
// window with WM_STATE claims its top-level window, the shallowest first;
// one without is only kept in reserve, as the lists are root properties any
// client may write.
void claimListedClients(xcb_connection_t* c, xcb_window_t root, std::vector<xcb_window_t> listed,
                        std::vector<TopLevel>& tops, const Atoms& a) {
  std::unordered_map<xcb_window_t, std::size_t> topIndex;
  for (std::size_t i = 0; i < tops.size(); ++i) topIndex.emplace(tops[i].id, i);
  std::unordered_set<xcb_window_t> seen;
  std::erase_if(listed, [&](xcb_window_t w) {
    auto top = topIndex.find(w);
    if (top != topIndex.end()) tops[top->second].listedClient = w;
    return top != topIndex.end() || !seen.insert(w).second;
  });

  struct Walk {
    xcb_window_t client, at;
    bool hasWmState;
    std::optional<std::uint32_t> state;
  };
  std::vector<Walk> walks;
  pipeline(
      listed.size(), [&](std::size_t i) { return askNode(c, listed[i], a); },
      [&](std::size_t i, const NodeAsked& q) {
        auto tree = collect(xcb_query_tree_reply, c, q.tree);
        PropertyReply wmState = collectProperty(c, q.wmState);
        if (tree) {
          walks.push_back({listed[i], tree->parent, wmState.property.has_value(),
                           readCardinal(wmState.property, a.wmState)});
        }
      });
  for (unsigned depth = 1; !walks.empty() && depth <= kClientDepth; ++depth) {
    std::vector<Walk> next;
    for (const Walk& w : walks) {
      auto found = topIndex.find(w.at);
      if (found == topIndex.end()) {
        // A window that reached the root unclaimed came after the tree was read.
        if (w.at != XCB_NONE && w.at != root) next.push_back(w);
        continue;
      }
      TopLevel& t = tops[found->second];
      if (t.hasWmState) continue;
      if (w.hasWmState && (!t.client || depth < t.depth)) {
        t.client = w.client;
        t.clientState = w.state;
        t.depth = depth;
      } else if (!w.hasWmState && (!t.listedClient || depth < t.listedDepth)) {
        t.listedClient = w.client;
        t.listedDepth = depth;
      }
    }
    if (depth == kClientDepth) break;
    walks.clear();
    pipeline(
        next.size(), [&](std::size_t i) { return xcb_query_tree(c, next[i].at); },
        [&](std::size_t i, xcb_query_tree_cookie_t q) {
          if (auto tree = collect(xcb_query_tree_reply, c, q)) {
            walks.push_back({next[i].client, tree->parent, next[i].hasWmState, next[i].state});
          }
        });
  }
}

// The client inside each top-level window that no list accounted for, the
// way ICCCM clients find it: the top-level's descendants level by level,
// the first with WM_STATE at the shallowest level, bottom-most first.
void searchClients(xcb_connection_t* c, std::vector<TopLevel>& tops, const Atoms& a) {
  struct Node {
    std::size_t top;
    xcb_window_t window;
  };
  std::vector<Node> level;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const TopLevel& t = tops[i];
    // InputOnly windows hold no client. Override-redirect ones may: fluxbox
    // frames its clients in them, and sets WM_STATE and maps the frame a
    // moment before it lists the client.
    if (!t.gone && !t.client && !t.inputOnly) level.push_back({i, t.id});
  }
  for (unsigned depth = 0; !level.empty() && depth <= kClientDepth; ++depth) {
    std::vector<Node> next;
    pipeline(
        level.size(), [&](std::size_t i) { return askNode(c, level[i].window, a); },
        [&](std::size_t i, const NodeAsked& q) {
          auto tree = collect(xcb_query_tree_reply, c, q.tree);
          PropertyReply state = collectProperty(c, q.wmState);
          TopLevel& t = tops[level[i].top];
          if (t.client) return;
          if (depth > 0 && state.property) {
            t.client = level[i].window;
            t.clientState = readCardinal(state.property, a.wmState);
            t.depth = depth;
            return;
          }
          if (!tree || depth == kClientDepth) return;
          for (xcb_window_t child : treeChildren(tree.get())) next.push_back({level[i].top, child});
        });
    // A top-level found at this level takes none from a deeper one.
    std::erase_if(next, [&](const Node& n) { return tops[n.top].client.has_value(); });
    level = std::move(next);
  }
}

}  // namespace

std::vector<TopLevel> readTopLevels(xcb_connection_t* c, const xcb_query_tree_reply_t* tree,
                                    const Atoms& a) {
  std::vector<TopLevel> tops;
  for (xcb_window_t child : treeChildren(tree)) {
    TopLevel t;
    t.id = child;
    tops.push_back(t);
  }
  pipeline(
      tops.size(),
      [&](std::size_t i) {
        xcb_window_t w = tops[i].id;
        return TopAsked{xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                        askProperty(c, w, a.wmState, 1)};
      },
      [&](std::size_t i, const TopAsked& q) {
        TopLevel& t = tops[i];
        auto attributes = collect(xcb_get_window_attributes_reply, c, q.attributes);
        auto geometry = collect(xcb_get_geometry_reply, c, q.geometry);
        PropertyReply wmState = collectProperty(c, q.wmState);
        t.hasWmState = wmState.property.has_value();
        if (!attributes || !geometry) {
          t.gone = true;
          return;
        }
        t.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        t.overrideRedirect = attributes->override_redirect != 0;
        t.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        t.frame = {
            geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width,
            t.viewable};
        if (t.hasWmState) {
          t.client = t.id;
          t.clientState = readCardinal(wmState.property, a.wmState);
        }
      });
  return tops;
}

bool findClients(xcb_connection_t* c, xcb_window_t root, const ManagerHints& m,
                 std::vector<TopLevel>& tops, const Atoms& a) {
  std::optional<unsigned> selfAsked;
  if (m.check && *m.check != XCB_NONE)
    selfAsked = askProperty(c, *m.check, a.netSupportingWmCheck, 1);
  if (m.redirected) {
    std::vector<xcb_window_t> listed;
    for (const auto& list : {m.stacking, m.clients}) {
      if (list) listed.insert(listed.end(), list->begin(), list->end());
    }
    claimListedClients(c, root, std::move(listed), tops, a);
    searchClients(c, tops, a);
  } else {
    for (TopLevel& t : tops) t.client = t.id;
  }
  bool managed = false;
  if (selfAsked) {
    auto self = readCardinal(collectProperty(c, *selfAsked).property, XCB_ATOM_WINDOW);
    managed = self == m.check;
  }
  if (managed) {
    // A frame with no WM_STATE inside: the window the manager lists there
    // (a client it is still taking on, or one of a manager that sets no
    // WM_STATE at all).
    for (TopLevel& t : tops) {
      if (!t.client && t.listedClient) t.client = t.listedClient;
    }
  }
  return managed;
}

}  // namespace platform::x11
