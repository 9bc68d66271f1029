// mutter's ScreenCast D-Bus API on the session bus: one session that
// records each monitor with the cursor as metadata only (no dialog, no
// RemoteDesktop session), the PipeWire node of each stream and its place
// on the desktop, and the session's stop. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gnome/cursor_meta.h"

struct sd_bus;
struct sd_bus_slot;

namespace gnome {

inline constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";

// Whether mutter's ScreenCast API is on the bus: its name has an owner.
bool screenCastOnBus(sd_bus* bus);

struct CursorStream {
  std::string path;        // the stream's object
  std::uint32_t node = 0;  // its PipeWire node, once mutter has named it
  StreamPlace place;       // logical position and size; pixel size from the stream's format
};

struct CursorSession {
  sd_bus* bus = nullptr;
  std::string path;
  std::vector<CursorStream> streams;
  bool closed = false;  // mutter closed the session (the user stopped it, or mutter ended)
  std::vector<sd_bus_slot*> slots;
  ~CursorSession();
};

// Creates the session, records every logical monitor with cursor-mode
// metadata, starts it and waits (up to `seconds`) until each stream has a
// node. Nothing, with `why` saying what failed, when mutter refuses any
// step; a session that was created is stopped again before that.
std::unique_ptr<CursorSession> startCursorSession(sd_bus* bus, double seconds, std::string& why);

// Asks mutter to stop the session (once; a closed session needs nothing).
// The streams' nodes go with it. mutter also stops the sessions of a bus
// client that disconnects, so a tool that is killed leaves none behind.
void stopCursorSession(CursorSession& session);

}  // namespace gnome
