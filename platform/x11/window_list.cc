// The X11 window list: the server's top-level windows front to back, each
// with the client window it holds and what the listing reads of it, asked in
// a few pipelined flights (every request of a flight is sent before any
// reply is read), and the running application behind a process id, from the
// windows' own properties, desktop files and /proc. Main thread only, but
// for the silence watch's own thread, which only ends the process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/desktop.h"
#include "platform/x11/window_decode.h"
#include "platform/x11/connection.h"
#include "platform/x11/operations.h"
#include "platform/x11/xwayland.h"

namespace platform {

namespace {

using x11::Reply;

// What a process's windows say about its application, kept from the last
// window list for runningApplicationWithProcessIdentifier().
struct AppHints {
  bool local = true;  // WM_CLIENT_MACHINE is this host (or absent)
  std::optional<std::string> className;
  std::optional<std::string> instanceName;
  std::optional<std::string> gtkApplicationId;
  std::optional<std::string> kdeDesktopFile;
};
std::map<std::int64_t, AppHints> hints;

// Replies taken so far in this process: the listing's sign of life for the
// silence watch below. Written by the main thread only.
std::atomic<std::uint64_t> replies{0};

// The desktop files of the application folders, read once per listing the
// first time a window class has to be matched to one.
struct Applications {
  bool read = false;
  std::map<std::string, std::string> pathOf;         // desktop id to file, first folder wins
  std::map<std::string, std::string> idOfWmClass;    // StartupWMClass to desktop id
};
Applications applications;

// GetProperty lengths, in 32-bit units.
constexpr std::uint32_t kListLength = 1u << 22;  // a window list: millions of windows
constexpr std::uint32_t kAtomListLength = 64;
constexpr std::uint32_t kTextLength = 1024;

constexpr std::size_t kProcFileLimit = 1 << 20;
constexpr std::size_t kDesktopFileLimit = 1 << 18;

// Collects one reply; an error (a window that has gone, say) is dropped and
// gives nullptr, as does a broken connection.
template <typename R, typename Cookie>
Reply<R> collect(R* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                 xcb_connection_t* c, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<R> reply(replyOf(c, cookie, &error));
  std::free(error);
  replies.store(replies.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return reply;
}

// A parent that lists windows waits for the answer, so a server that stops
// answering must not keep it waiting: once no reply has come for kSilence
// (the connection's setup counts as one), the process ends with the empty
// array and status 0, as for any listing that cannot be had. The listing
// has written nothing by then: its output goes out after the last reply.
// The watch lives for one listing's server work, on a thread of its own.
struct SilenceWatch {
  static constexpr auto kTick = std::chrono::milliseconds(250);
  static constexpr int kSilentTicks = 12;  // 3 s

  SilenceWatch() : thread([this] { watch(); }) {}
  ~SilenceWatch() {
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    woken.notify_all();
    thread.join();
  }

  void watch() {
    std::unique_lock<std::mutex> hold(lock);
    std::uint64_t seen = replies.load(std::memory_order_relaxed);
    for (int silent = 0; !woken.wait_for(hold, kTick, [this] { return done; });) {
      std::uint64_t now = replies.load(std::memory_order_relaxed);
      silent = now == seen ? silent + 1 : 0;
      seen = now;
      if (silent >= kSilentTicks) {
        writeStandardOutput("[]\n");
        endProcess(0);
      }
    }
  }

  std::mutex lock;
  std::condition_variable woken;
  bool done = false;
  std::thread thread;
};

// Sends a GetProperty for any type; sequence 0 (nothing sent) when the
// server does not know the atom, so no window can carry the property.
unsigned askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                     std::uint32_t length) {
  if (atom == XCB_ATOM_NONE) return 0;
  return xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, length).sequence;
}

// A GetProperty reply with its decoded header; the view points into the
// reply, which travels with it.
struct PropertyReply {
  Reply<xcb_get_property_reply_t> reply;
  std::optional<x11::Property> property;
};

PropertyReply collectProperty(xcb_connection_t* c, unsigned sequence) {
  PropertyReply out;
  if (sequence == 0) return out;
  out.reply = collect(xcb_get_property_reply, c, xcb_get_property_cookie_t{sequence});
  if (out.reply) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.reply.get());
    out.property = x11::readProperty({bytes, 32 + std::size_t{out.reply->length} * 4});
  }
  return out;
}

// Keeps at most this many items' questions outstanding in every flight
// over many windows, so that what waits in the connection stays bounded
// however long a list is.
constexpr std::size_t kInFlight = 4096;

// Sends ask(i) for each i below n and hands its cookies to take(i, asked),
// in order, as one pipeline with at most kInFlight items outstanding.
template <typename Ask, typename Take>
void pipeline(std::size_t n, Ask ask, Take take) {
  std::deque<decltype(ask(std::size_t{0}))> asked;
  std::size_t sent = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (; sent < n && sent < i + kInFlight; ++sent) asked.push_back(ask(sent));
    take(i, asked.front());
    asked.pop_front();
  }
}

// ---- Top-level windows and their clients ----

// A child of the root, and the client window it holds.
struct TopLevel {
  xcb_window_t id = 0;
  bool gone = false;
  bool inputOnly = false, overrideRedirect = false, viewable = false;
  x11::FrameWindow frame;
  bool hasWmState = false;       // the top-level is itself a client
  // A window the manager lists inside (or as) this top-level window that
  // has no WM_STATE (yet: openbox lists a client before it sets it); it
  // counts only when nothing else does and the manager is live.
  std::optional<xcb_window_t> listedClient;
  unsigned listedDepth = 0;
  std::optional<xcb_window_t> client;
  std::optional<std::uint32_t> clientState;  // the client's WM_STATE state
  unsigned depth = 0;            // of the client below the top-level
};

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

NodeAsked askNode(xcb_connection_t* c, xcb_window_t w, const x11::Atoms& a) {
  // Length 1: whether the property is there, and the state it holds.
  return {xcb_query_tree(c, w), askProperty(c, w, a.wmState, 1)};
}

// The clients the manager lists, each mapped up the tree to the top-level
// window holding it: a round trip per level, none per window. A listed
// window with WM_STATE claims its top-level window, the shallowest first;
// one without is only kept in reserve, as the lists are root properties any
// client may write.
void claimListedClients(xcb_connection_t* c, xcb_window_t root, std::vector<xcb_window_t> listed,
                        std::vector<TopLevel>& tops, const x11::Atoms& a) {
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
  pipeline(listed.size(), [&](std::size_t i) { return askNode(c, listed[i], a); },
           [&](std::size_t i, const NodeAsked& q) {
             auto tree = collect(xcb_query_tree_reply, c, q.tree);
             PropertyReply wmState = collectProperty(c, q.wmState);
             if (tree) {
               walks.push_back({listed[i], tree->parent, wmState.property.has_value(),
                                x11::readCardinal(wmState.property, a.wmState)});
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
    pipeline(next.size(), [&](std::size_t i) { return xcb_query_tree(c, next[i].at); },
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
void searchClients(xcb_connection_t* c, std::vector<TopLevel>& tops, const x11::Atoms& a) {
  struct Node {
    std::size_t top;
    xcb_window_t window;
  };
  std::vector<Node> level;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const TopLevel& t = tops[i];
    // Override-redirect and InputOnly windows hold no managed client.
    if (!t.gone && !t.client && !t.inputOnly && !t.overrideRedirect) level.push_back({i, t.id});
  }
  for (unsigned depth = 0; !level.empty() && depth <= kClientDepth; ++depth) {
    std::vector<Node> next;
    pipeline(level.size(), [&](std::size_t i) { return askNode(c, level[i].window, a); },
             [&](std::size_t i, const NodeAsked& q) {
               auto tree = collect(xcb_query_tree_reply, c, q.tree);
               PropertyReply state = collectProperty(c, q.wmState);
               TopLevel& t = tops[level[i].top];
               if (t.client) return;
               if (depth > 0 && state.property) {
                 t.client = level[i].window;
                 t.clientState = x11::readCardinal(state.property, a.wmState);
                 t.depth = depth;
                 return;
               }
               if (!tree || depth == kClientDepth) return;
               const xcb_window_t* children = xcb_query_tree_children(tree.get());
               for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k) {
                 next.push_back({level[i].top, children[k]});
               }
             });
    // A top-level found at this level takes none from a deeper one.
    std::erase_if(next, [&](const Node& n) { return tops[n.top].client.has_value(); });
    level = std::move(next);
  }
}

// Every request about one client window.
struct Asked {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  unsigned pid, type, state, desktop, frameExtents, gtkExtents, wmClass, transient;
  unsigned machine, gtkApplicationId, kdeDesktopFile;
};

struct Window {
  x11::WindowFacts facts;
  std::optional<std::string> machine, gtkApplicationId, kdeDesktopFile;
};

Asked ask(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, const x11::Atoms& a) {
  Asked q;
  q.attributes = xcb_get_window_attributes(c, w);
  q.geometry = xcb_get_geometry(c, w);
  q.origin = xcb_translate_coordinates(c, w, root, 0, 0);
  q.pid = askProperty(c, w, a.netWmPid, 1);
  q.type = askProperty(c, w, a.netWmWindowType, kAtomListLength);
  q.state = askProperty(c, w, a.netWmState, kAtomListLength);
  q.desktop = askProperty(c, w, a.netWmDesktop, 1);
  q.frameExtents = askProperty(c, w, a.netFrameExtents, 4);
  q.gtkExtents = askProperty(c, w, a.gtkFrameExtents, 4);
  q.wmClass = askProperty(c, w, XCB_ATOM_WM_CLASS, kTextLength);
  q.transient = askProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, 1);
  q.machine = askProperty(c, w, XCB_ATOM_WM_CLIENT_MACHINE, kTextLength);
  q.gtkApplicationId = askProperty(c, w, a.gtkApplicationId, kTextLength);
  q.kdeDesktopFile = askProperty(c, w, a.kdeNetWmDesktopFile, kTextLength);
  return q;
}

// The window, or nothing when it has gone since the list was read.
std::optional<Window> answer(xcb_connection_t* c, xcb_window_t w, const Asked& q,
                             const x11::Atoms& a) {
  // Every reply is collected, also after a missing one, so none is left
  // waiting in the connection.
  auto attributes = collect(xcb_get_window_attributes_reply, c, q.attributes);
  auto geometry = collect(xcb_get_geometry_reply, c, q.geometry);
  auto origin = collect(xcb_translate_coordinates_reply, c, q.origin);
  PropertyReply pid = collectProperty(c, q.pid), type = collectProperty(c, q.type),
                state = collectProperty(c, q.state), desktop = collectProperty(c, q.desktop),
                frame = collectProperty(c, q.frameExtents), gtk = collectProperty(c, q.gtkExtents),
                wmClass = collectProperty(c, q.wmClass), transient = collectProperty(c, q.transient),
                machine = collectProperty(c, q.machine),
                gtkId = collectProperty(c, q.gtkApplicationId),
                kdeFile = collectProperty(c, q.kdeDesktopFile);
  if (!attributes || !geometry || !origin) return std::nullopt;
  Window out;
  x11::WindowFacts& f = out.facts;
  f.id = w;
  f.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
  f.overrideRedirect = attributes->override_redirect != 0;
  f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  f.originX = origin->dst_x;
  f.originY = origin->dst_y;
  f.width = geometry->width;
  f.height = geometry->height;
  f.border = geometry->border_width;
  f.frameExtents = x11::readExtents(frame.property);
  f.gtkExtents = x11::readExtents(gtk.property);
  bool isTransient = x11::readCardinal(transient.property, XCB_ATOM_WINDOW).has_value();
  f.type = x11::readWindowType(type.property, isTransient, a);
  f.hidden = x11::holdsAtom(state.property, a.netWmStateHidden);
  f.shaded = x11::holdsAtom(state.property, a.netWmStateShaded);
  f.desktop = x11::readCardinal(desktop.property, XCB_ATOM_CARDINAL);
  f.pid = x11::readPid(pid.property);
  f.className = x11::readClassName(wmClass.property, a);
  f.instanceName = x11::readInstanceName(wmClass.property, a);
  out.machine = x11::readText(machine.property, a);
  out.gtkApplicationId = x11::readText(gtkId.property, a);
  out.kdeDesktopFile = x11::readText(kdeFile.property, a);
  return out;
}

// The owning process of windows that do not name one, from the X-Resource
// extension: the process id of the local client that created the window.
void askServerForPids(xcb_connection_t* c, std::vector<Window>& windows) {
  std::vector<std::pair<Window*, xcb_res_query_client_ids_cookie_t>> asked;
  for (Window& w : windows) {
    if (w.facts.pid || w.facts.clientless) continue;
    xcb_res_client_id_spec_t owner{w.facts.id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    asked.emplace_back(&w, xcb_res_query_client_ids(c, 1, &owner));
  }
  for (auto& [w, cookie] : asked) {
    auto reply = collect(xcb_res_query_client_ids_reply, c, cookie);
    if (!reply) continue;
    // Only the one kind of id was asked for, so every value is a pid.
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
      if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
      std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
      if (pid > 0 && pid <= 0x7fffffffu) w->facts.pid = std::int64_t{pid};
      break;
    }
  }
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Each process's hints, from its ordinary windows first (front to back),
// then from the others, a field at a time.
void keepHints(const std::vector<Window>& windows, const x11::DesktopFacts& desk) {
  std::string host = hostName();
  for (bool ordinary : {true, false}) {
    for (const Window& w : windows) {
      if (!w.facts.pid || (x11::layerOf(w.facts, desk) == x11::kLayerNormal) != ordinary) continue;
      auto [it, fresh] = hints.try_emplace(*w.facts.pid);
      AppHints& h = it->second;
      if (fresh) h.local = x11::isThisMachine(w.machine, host);
      if (!h.className) h.className = w.facts.className;
      if (!h.instanceName) h.instanceName = w.facts.instanceName;
      if (!h.gtkApplicationId) h.gtkApplicationId = w.gtkApplicationId;
      if (!h.kdeDesktopFile) h.kdeDesktopFile = w.kdeDesktopFile;
    }
  }
}

// ---- Running applications ----

std::optional<std::string> readFile(const std::string& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  ssize_t n;
  while (text.size() < limit && (n = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The data directories that hold applications/*.desktop, most important first.
std::vector<std::string> dataDirectories() {
  std::vector<std::string> dirs;
  std::string home = environment("XDG_DATA_HOME");
  if (home.empty() || home.front() != '/') {
    std::string h = environment("HOME");
    home = h.empty() ? "" : h + "/.local/share";
  }
  if (!home.empty()) dirs.push_back(home);
  std::string all = environment("XDG_DATA_DIRS");
  if (all.empty()) all = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = std::min(all.find(':', start), all.size());
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
    start = end + 1;
  }
  return dirs;
}

std::string messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = environment(name);
    if (!v.empty()) return v;
  }
  return "C";
}

// The Name of the first desktop file found for the first id that has one.
std::optional<std::string> desktopName(const std::vector<std::string>& ids) {
  std::vector<std::string> dirs;
  std::string locale;
  for (const std::string& id : ids) {
    // Ids come from properties any client may set: only a plain file name
    // may reach the file system.
    if (!x11::isDesktopId(id)) continue;
    if (dirs.empty()) {
      dirs = dataDirectories();
      locale = messagesLocale();
    }
    for (const std::string& dir : dirs) {
      auto text = readFile(dir + "/applications/" + id + ".desktop", kDesktopFileLimit);
      if (!text) continue;
      if (auto name = x11::desktopEntryName(*text, locale)) return name;
    }
  }
  return std::nullopt;
}

// Adds the desktop files below one applications folder: the id of
// applications/a/b.desktop is "a-b". A few levels deep at most, and only
// regular files.
void readApplications(const std::string& folder, const std::string& prefix, int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 3) readApplications(path, prefix + name + "-", depth + 1);
      continue;
    }
    constexpr std::string_view kSuffix = ".desktop";
    if (!S_ISREG(st.st_mode) || name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    std::string id = prefix + x11::desktopIdOf(name);
    if (!applications.pathOf.emplace(id, path).second) continue;  // an earlier folder has it
    auto text = readFile(path, kDesktopFileLimit);
    if (!text) continue;
    // A hidden entry is one the user deleted; it still hides the id from
    // later folders.
    if (x11::desktopEntryValue(*text, "Hidden") == "true") continue;
    if (auto wmClass = x11::desktopEntryValue(*text, "StartupWMClass"); wmClass && !wmClass->empty()) {
      applications.idOfWmClass.emplace(*wmClass, id);
    }
  }
}

std::string lowerAscii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The desktop id of a window class that names no desktop id itself: the
// desktop file whose StartupWMClass is the class or the instance, else one
// named after the class or the instance, as it is or lower-cased.
std::optional<std::string> desktopIdOfClass(const AppHints& h) {
  if (!applications.read) {
    applications.read = true;
    for (const std::string& dir : dataDirectories()) readApplications(dir + "/applications", "", 0);
  }
  std::vector<std::string> names;
  for (const auto& n : {h.className, h.instanceName}) {
    if (n && !n->empty()) names.push_back(*n);
  }
  for (const std::string& n : names) {
    auto it = applications.idOfWmClass.find(n);
    if (it != applications.idOfWmClass.end()) return it->second;
  }
  for (const std::string& n : names) {
    for (const std::string& id : {n, lowerAscii(n)}) {
      // The index holds only ids found on disk, so the class never becomes
      // a path here.
      if (x11::isDesktopId(id) && applications.pathOf.count(id)) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::vector<Value>> x11::CGWindowListCopyWindowInfo(std::uint32_t options,
                                                                  std::uint32_t) {
  hints.clear();
  SilenceWatch watch;
  applications = {};
  xcb_connection_t* c = x11::connection();
  xcb_screen_t* screen = x11::screen();
  if (!c || !screen) return std::nullopt;
  xcb_window_t root = screen->root;

  // Flight 1: the atoms, the root's children (the top-level windows, bottom
  // to top: the stacking the server really has), whether a window manager
  // redirects the root's children, X-Resource, and the first sign of
  // Xwayland.
  x11::Atoms atoms;
  auto slots = x11::atomSlots(atoms);
  std::vector<xcb_intern_atom_cookie_t> atomCookies;
  for (const auto& [name, slot] : slots) {
    atomCookies.push_back(xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  auto treeCookie = xcb_query_tree(c, root);
  auto rootAttributesCookie = xcb_get_window_attributes(c, root);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  x11::XwaylandSigns xwayland(c);
  xwayland.askExtension();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (auto r = collect(xcb_intern_atom_reply, c, atomCookies[i])) *slots[i].second = r->atom;
  }
  auto tree = collect(xcb_query_tree_reply, c, treeCookie);
  auto rootAttributes = collect(xcb_get_window_attributes_reply, c, rootAttributesCookie);
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  bool redirected =
      rootAttributes && (rootAttributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);

  // Flight 2: the manager's check window and lists, X-Resource's version,
  // Xwayland's names, and what each top-level window is.
  unsigned checkAsked = askProperty(c, root, atoms.netSupportingWmCheck, 1);
  unsigned stackingAsked = askProperty(c, root, atoms.netClientListStacking, kListLength);
  unsigned clientsAsked = askProperty(c, root, atoms.netClientList, kListLength);
  unsigned desktopAsked = askProperty(c, root, atoms.netCurrentDesktop, 1);
  std::optional<xcb_res_query_version_cookie_t> versionCookie;
  if (res && res->present) versionCookie = xcb_res_query_version(c, 1, 2);
  xwayland.askNames(root);
  auto check = x11::readCardinal(collectProperty(c, checkAsked).property, XCB_ATOM_WINDOW);
  auto stacking = x11::readCardinals(collectProperty(c, stackingAsked).property, XCB_ATOM_WINDOW);
  auto clients = x11::readCardinals(collectProperty(c, clientsAsked).property, XCB_ATOM_WINDOW);
  auto currentDesktop =
      x11::readCardinal(collectProperty(c, desktopAsked).property, XCB_ATOM_CARDINAL);
  bool haveXRes = false;
  if (versionCookie) {
    auto v = collect(xcb_res_query_version_reply, c, *versionCookie);
    haveXRes = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
  }
  // The X clients of Xwayland see only some of the windows on screen.
  bool onXwayland = xwayland.takeSigns();
  if (xwayland.takeMonitorNames() || onXwayland) return std::vector<Value>{};

  std::vector<TopLevel> tops;
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      TopLevel t;
      t.id = children[i];
      tops.push_back(t);
    }
  }
  pipeline(tops.size(),
           [&](std::size_t i) {
             xcb_window_t w = tops[i].id;
             return TopAsked{xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                             askProperty(c, w, atoms.wmState, 1)};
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
             t.frame = {geometry->x, geometry->y, geometry->width, geometry->height,
                        geometry->border_width, t.viewable};
             if (t.hasWmState) {
               t.client = t.id;
               t.clientState = x11::readCardinal(wmState.property, atoms.wmState);
             }
           });

  // Flight 3 and on: a live manager's check window names itself (one that
  // has gone leaves its lists behind, stale); under a manager, the client in
  // each frame, found from the manager's lists up the tree and, for the
  // frames no list accounts for, down it. Without a manager every top-level
  // window is a client of its own.
  x11::DesktopFacts desk;
  desk.rootWidth = screen->width_in_pixels;
  desk.rootHeight = screen->height_in_pixels;
  std::optional<unsigned> selfAsked;
  if (check && *check != XCB_NONE) selfAsked = askProperty(c, *check, atoms.netSupportingWmCheck, 1);
  if (redirected) {
    std::vector<xcb_window_t> listed;
    for (const auto& list : {stacking, clients}) {
      if (list) listed.insert(listed.end(), list->begin(), list->end());
    }
    claimListedClients(c, root, std::move(listed), tops, atoms);
    searchClients(c, tops, atoms);
  } else {
    for (TopLevel& t : tops) t.client = t.id;
  }
  if (selfAsked) {
    auto self = x11::readCardinal(collectProperty(c, *selfAsked).property, XCB_ATOM_WINDOW);
    desk.managed = self == check;
  }
  if (desk.managed) {
    desk.currentDesktop = currentDesktop;
    // A frame with no WM_STATE inside: the window the manager lists there
    // (a client it is still taking on, or one of a manager that sets no
    // WM_STATE at all).
    for (TopLevel& t : tops) {
      if (!t.client && t.listedClient) t.client = t.listedClient;
    }
  }

  // Every top-level window counts, frontmost first. A manager's own window
  // (one that holds no client) is known well enough from the last flight.
  std::reverse(tops.begin(), tops.end());
  std::erase_if(tops, [](const TopLevel& t) { return t.gone; });
  std::vector<Window> windows(tops.size());
  std::vector<std::size_t> withClient;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const TopLevel& t = tops[i];
    if (t.client) {
      withClient.push_back(i);
      continue;
    }
    x11::WindowFacts& f = windows[i].facts;
    f.id = t.id;
    f.clientless = true;
    f.inputOnly = t.inputOnly;
    f.overrideRedirect = t.overrideRedirect;
    f.viewable = t.viewable;
    f.originX = t.frame.x + static_cast<std::int32_t>(t.frame.border);
    f.originY = t.frame.y + static_cast<std::int32_t>(t.frame.border);
    f.width = t.frame.width;
    f.height = t.frame.height;
    f.border = t.frame.border;
  }

  // Flight 4 and on: everything about every client.
  std::vector<bool> gone(tops.size(), false);
  pipeline(withClient.size(),
           [&](std::size_t k) { return ask(c, root, *tops[withClient[k]].client, atoms); },
           [&](std::size_t k, const Asked& q) {
             std::size_t i = withClient[k];
             const TopLevel& t = tops[i];
             auto w = answer(c, *t.client, q, atoms);
             if (!w) {
               gone[i] = true;
               return;
             }
             if (*t.client != t.id) w->facts.frame = t.frame;
             w->facts.wmState = t.clientState;
             windows[i] = std::move(*w);
           });
  std::vector<Window> kept;
  kept.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!gone[i]) kept.push_back(std::move(windows[i]));
  }
  windows = std::move(kept);

  // Then: owners of the windows that do not say.
  if (haveXRes) askServerForPids(c, windows);

  std::vector<Value> list;
  list.reserve(windows.size());
  for (const Window& w : windows) {
    if ((options & kCGWindowListExcludeDesktopElements) && w.facts.type == x11::WindowType::kDesktop) {
      continue;
    }
    list.push_back({std::make_shared<const Dictionary>(x11::windowEntry(w.facts, desk))});
  }
  keepHints(windows, desk);
  return list;
}

// A process on this machine that still runs. Its bundle-like identifier:
// the GApplication id, else the KDE desktop file, else the desktop file it
// was launched from; without any of those, the desktop file its window
// class names (by StartupWMClass, else by file name), else its window
// class. Its name: the Name of the first of those desktop files found in
// the XDG data directories (localised), else its window class, else its
// command name, else argv[0].
std::optional<RunningApplication> x11::runningApplicationWithProcessIdentifier(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  AppHints none;
  auto found = hints.find(pid);
  const AppHints& h = found == hints.end() ? none : found->second;
  if (!h.local) return std::nullopt;  // a process id of another machine
  std::string proc = "/proc/" + std::to_string(pid);
  if (access(proc.c_str(), F_OK) != 0) return std::nullopt;

  std::vector<std::string> ids;
  if (auto id = nonEmpty(h.gtkApplicationId)) ids.push_back(*id);
  if (auto file = nonEmpty(h.kdeDesktopFile)) ids.push_back(x11::desktopIdOf(*file));
  // Children inherit the variable, so it counts only for the process that
  // was launched.
  if (auto environ = readFile(proc + "/environ", kProcFileLimit)) {
    auto file = x11::environValue(*environ, "GIO_LAUNCHED_DESKTOP_FILE");
    auto launched = x11::environValue(*environ, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (nonEmpty(file) && launched == std::to_string(pid)) ids.push_back(x11::desktopIdOf(*file));
  }

  RunningApplication app;
  if (!ids.empty()) app.bundleIdentifier = ids.front();
  app.localizedName = desktopName(ids);
  // Without an id of its own, the window class may name a desktop file.
  if (ids.empty()) {
    if (auto id = desktopIdOfClass(h)) {
      if (auto text = readFile(applications.pathOf[*id], kDesktopFileLimit)) {
        app.localizedName = x11::desktopEntryName(*text, messagesLocale());
      }
      if (app.localizedName) app.bundleIdentifier = id;
    }
  }
  if (!app.bundleIdentifier) app.bundleIdentifier = nonEmpty(h.className);
  if (!app.localizedName) app.localizedName = nonEmpty(h.className);
  if (!app.localizedName) {
    if (auto comm = readFile(proc + "/comm", 64)) {
      while (!comm->empty() && comm->back() == '\n') comm->pop_back();
      app.localizedName = nonEmpty(*comm);
    }
  }
  if (!app.localizedName) {
    if (auto cmdline = readFile(proc + "/cmdline", kProcFileLimit)) {
      app.localizedName = x11::commandName(*cmdline);
    }
  }
  return app;
}

}  // namespace platform
