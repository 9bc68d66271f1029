// Decoding the window list's replies.
#include "platform/x11/window_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/x11/wire.h"

namespace platform::x11 {

namespace {

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead, or beyond U+10FFFF
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3f);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

// Bytes of a text property of the given type, as readText describes.
std::optional<std::string> decodeText(std::uint32_t type, std::string_view bytes,
                                      const Atoms& atoms) {
  if (atoms.utf8String && type == atoms.utf8String) return std::string(bytes);
  if (type == kAtomString || (atoms.compoundText && type == atoms.compoundText)) {
    return validUtf8(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
  }
  return std::nullopt;
}

std::string_view bytesOf(const Property& p) {
  return {reinterpret_cast<const char*>(p.value.data()), p.value.size()};
}

}  // namespace

std::vector<std::pair<std::string_view, std::uint32_t*>> atomSlots(Atoms& a) {
  std::vector<std::pair<std::string_view, std::uint32_t*>> slots = {
      {"UTF8_STRING", &a.utf8String},
      {"COMPOUND_TEXT", &a.compoundText},
      {"_NET_SUPPORTING_WM_CHECK", &a.netSupportingWmCheck},
      {"_NET_CLIENT_LIST_STACKING", &a.netClientListStacking},
      {"_NET_CLIENT_LIST", &a.netClientList},
      {"WM_STATE", &a.wmState},
      {"_NET_CURRENT_DESKTOP", &a.netCurrentDesktop},
      {"_NET_WM_PID", &a.netWmPid},
      {"_NET_WM_WINDOW_TYPE", &a.netWmWindowType},
      {"_NET_WM_STATE", &a.netWmState},
      {"_NET_WM_STATE_HIDDEN", &a.netWmStateHidden},
      {"_NET_WM_STATE_SHADED", &a.netWmStateShaded},
      {"_NET_WM_DESKTOP", &a.netWmDesktop},
      {"_NET_FRAME_EXTENTS", &a.netFrameExtents},
      {"_GTK_FRAME_EXTENTS", &a.gtkFrameExtents},
      {"_GTK_APPLICATION_ID", &a.gtkApplicationId},
      {"_KDE_NET_WM_DESKTOP_FILE", &a.kdeNetWmDesktopFile},
  };
  static constexpr std::string_view kTypes[] = {
      "_NET_WM_WINDOW_TYPE_NORMAL",        "_NET_WM_WINDOW_TYPE_DIALOG",
      "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
      "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
      "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
  };
  static_assert(std::size(kTypes) == static_cast<std::size_t>(WindowType::kCount));
  for (std::size_t i = 0; i < std::size(kTypes); ++i)
    slots.emplace_back(kTypes[i], &a.windowTypes[i]);
  return slots;
}

std::optional<Property> readProperty(std::span<const std::uint8_t> reply) {
  if (reply.size() < 32) return std::nullopt;
  const std::uint8_t* b = reply.data();
  if (b[0] != 1) return std::nullopt;  // not a reply
  Property p;
  p.format = b[1];
  std::uint64_t length = std::uint64_t{read32(b + 4)} * 4;
  p.type = read32(b + 8);
  p.items = read32(b + 16);
  if (p.type == 0) return std::nullopt;  // no such property
  if (p.format != 8 && p.format != 16 && p.format != 32) return std::nullopt;
  std::uint64_t bytes = std::uint64_t{p.items} * (p.format / 8);
  if (length > reply.size() - 32 || bytes > length) return std::nullopt;
  p.value = reply.subspan(32, static_cast<std::size_t>(bytes));
  return p;
}

std::optional<std::vector<std::uint32_t>> readCardinals(const std::optional<Property>& p,
                                                        std::uint32_t type) {
  if (!p || p->type != type || p->format != 32) return std::nullopt;
  std::vector<std::uint32_t> items(p->items);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = read32(p->value.data() + 4 * i);
  return items;
}

std::optional<std::uint32_t> readCardinal(const std::optional<Property>& p, std::uint32_t type) {
  if (!p || p->type != type || p->format != 32 || p->items < 1) return std::nullopt;
  return read32(p->value.data());
}

std::optional<std::string> readText(const std::optional<Property>& p, const Atoms& atoms) {
  if (!p || p->format != 8) return std::nullopt;
  // Some clients count a terminating NUL into the value.
  std::string_view bytes = bytesOf(*p);
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return decodeText(p->type, bytes, atoms);
}

std::optional<std::string> readClassName(const std::optional<Property>& p, const Atoms& atoms) {
  if (!p || p->format != 8) return std::nullopt;
  std::string_view all = bytesOf(*p);
  std::size_t nul = all.find('\0');
  std::string_view instance = all.substr(0, nul);
  std::string_view klass;
  if (nul != std::string_view::npos) {
    klass = all.substr(nul + 1);
    klass = klass.substr(0, klass.find('\0'));
  }
  return decodeText(p->type, klass.empty() ? instance : klass, atoms);
}

std::optional<std::string> readInstanceName(const std::optional<Property>& p, const Atoms& atoms) {
  if (!p || p->format != 8) return std::nullopt;
  std::string_view all = bytesOf(*p);
  std::string_view instance = all.substr(0, all.find('\0'));
  if (instance.empty()) return std::nullopt;
  return decodeText(p->type, instance, atoms);
}

std::optional<std::int64_t> readPid(const std::optional<Property>& p) {
  std::optional<std::uint32_t> v = readCardinal(p, kAtomCardinal);
  if (!v || *v == 0 || *v > 0x7fffffffu) return std::nullopt;
  return std::int64_t{*v};
}

std::optional<Extents> readExtents(const std::optional<Property>& p) {
  auto v = readCardinals(p, kAtomCardinal);
  if (!v || v->size() < 4) return std::nullopt;
  return Extents{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

bool holdsAtom(const std::optional<Property>& p, std::uint32_t atom) {
  auto v = readCardinals(p, kAtomAtom);
  return atom != 0 && v && std::find(v->begin(), v->end(), atom) != v->end();
}

WindowType readWindowType(const std::optional<Property>& p, bool transient, const Atoms& atoms) {
  if (auto types = readCardinals(p, kAtomAtom)) {
    for (std::uint32_t t : *types) {
      for (std::size_t i = 0; i < atoms.windowTypes.size(); ++i) {
        if (t != 0 && t == atoms.windowTypes[i]) return static_cast<WindowType>(i);
      }
    }
  }
  return transient ? WindowType::kDialog : WindowType::kNormal;
}

std::int64_t layerOf(const WindowFacts& w, const DesktopFacts& d) {
  if (w.inputOnly || w.overrideRedirect || w.clientless) return kLayerOther;
  // Without a window manager an unmapped top-level window is withdrawn: a
  // toolkit's hidden helper, not a window the user has. A client that a
  // manager without EWMH (twm) holds in its frame is the user's, also while
  // it is minimised (Iconic); its own Withdrawn windows (twm's icon
  // manager) are not.
  bool taken = w.frame && (w.wmState == kNormalState || w.wmState == kIconicState);
  if (!d.managed && !w.viewable && !taken) return kLayerOther;
  switch (w.type) {
    case WindowType::kNormal:
    case WindowType::kDialog:
      return kLayerNormal;
    case WindowType::kDesktop:
      return kLayerDesktop;
    case WindowType::kToolbar:
    case WindowType::kUtility:
    case WindowType::kSplash:
      return kLayerFloating;
    case WindowType::kDock:
      return kLayerDock;
    case WindowType::kNotification:
      return kLayerNotification;
    case WindowType::kMenu:
    case WindowType::kDropdownMenu:
    case WindowType::kPopupMenu:
    case WindowType::kCombo:
      return kLayerMenu;
    case WindowType::kTooltip:
    case WindowType::kDnd:
    case WindowType::kCount:
      break;
  }
  return kLayerTooltip;
}

namespace {

CGRect frameWindowRect(const FrameWindow& f) {
  double border = f.border;
  return {static_cast<double>(f.x), static_cast<double>(f.y), f.width + 2 * border,
          f.height + 2 * border};
}

// The part of `r` inside `clip`; empty (0 wide or high) when they do not meet.
CGRect intersection(const CGRect& r, const CGRect& clip) {
  double left = std::max(r.x, clip.x), top = std::max(r.y, clip.y);
  double right = std::min(r.x + r.width, clip.x + clip.width);
  double bottom = std::min(r.y + r.height, clip.y + clip.height);
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

bool sameRect(const CGRect& a, const CGRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

CGRect frameOf(const WindowFacts& w, const DesktopFacts& d) {
  double x = w.originX, y = w.originY, width = w.width, height = w.height;
  double border = w.border;
  const CGRect client{x - border, y - border, width + 2 * border, height + 2 * border};
  bool extents = d.managed && w.frameExtents;
  // A manager that says nothing of its frame: the frame window is what it
  // draws. One that adds nothing around the client is no frame, and the
  // client's own shadow still comes off.
  if (w.frame && !extents && !sameRect(frameWindowRect(*w.frame), client)) {
    return frameWindowRect(*w.frame);
  }
  if (const auto& g = w.gtkExtents; g && std::uint64_t{g->left} + g->right < w.width &&
                                    std::uint64_t{g->top} + g->bottom < w.height) {
    x += g->left;
    y += g->top;
    width -= static_cast<double>(g->left) + g->right;
    height -= static_cast<double>(g->top) + g->bottom;
  }
  Extents e;
  if (extents) e = *w.frameExtents;
  CGRect r{x - border - e.left, y - border - e.top, width + 2 * border + e.left + e.right,
           height + 2 * border + e.top + e.bottom};
  // Extents may claim more than the frame window holds: awesome keeps a
  // title bar's worth above a full-screen client whose frame is the screen.
  if (w.frame) r = intersection(r, frameWindowRect(*w.frame));
  // Shaded, the frame has shrunk to its title bar while the client keeps
  // its size. What is drawn then holds no more than the decorations:
  // marco's and metacity's frame windows reach past what they draw, below
  // as well.
  if (extents && w.shaded && w.frame) {
    r.height = std::min(r.height, static_cast<double>(e.top) + e.bottom);
  }
  return r;
}

bool onScreen(const WindowFacts& w, const DesktopFacts& d) {
  // A shaded client may be unmapped inside its frame, and marked hidden
  // (metacity), while the frame's title bar is still there to see.
  bool shadedFrameShows = w.shaded && w.frame && w.frame->viewable;
  if (!w.viewable && !shadedFrameShows) return false;
  // States and desktops are the window manager's word; without one they are
  // at most a client's wish.
  if (d.managed) {
    if (w.hidden && !shadedFrameShows) return false;
    if (w.desktop && d.currentDesktop && *w.desktop != 0xffffffffu &&
        *w.desktop != *d.currentDesktop) {
      return false;
    }
  }
  CGRect f = frameOf(w, d);
  return f.width > 0 && f.height > 0 && f.x < d.rootWidth && f.y < d.rootHeight &&
         f.x + f.width > 0 && f.y + f.height > 0;
}

Dictionary windowEntry(const WindowFacts& w, const DesktopFacts& d) {
  CGRect f = frameOf(w, d);
  auto bounds = std::make_shared<Dictionary>();
  (*bounds)[std::string(kBoundsX)] = {f.x};
  (*bounds)[std::string(kBoundsY)] = {f.y};
  (*bounds)[std::string(kBoundsWidth)] = {f.width};
  (*bounds)[std::string(kBoundsHeight)] = {f.height};
  Dictionary entry;
  entry[std::string(kCGWindowNumber)] = {std::int64_t{w.id}};
  if (w.pid) entry[std::string(kCGWindowOwnerPID)] = {*w.pid};
  entry[std::string(kCGWindowLayer)] = {layerOf(w, d)};
  entry[std::string(kCGWindowBounds)] = {std::shared_ptr<const Dictionary>(std::move(bounds))};
  if (w.className) entry[std::string(kCGWindowOwnerName)] = {*w.className};
  entry[std::string(kCGWindowIsOnscreen)] = {onScreen(w, d)};
  return entry;
}

}  // namespace platform::x11
