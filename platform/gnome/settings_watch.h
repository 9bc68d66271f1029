// GNOME's pointer settings, read through GIO's GSettings (in a GNOME session
// the user's dconf database) and put onto the pointer devices
// (platform/libinput/), then followed: a change the user makes while the
// tool records reaches the devices as it comes. GSettings tells of changes
// on a main context of this watch's own, whose descriptor the provider's run
// loop polls; the dconf backend talks to the bus on a thread of its own.
// Main thread only.
#pragma once

#include <memory>

namespace gnome {

class SettingsWatch {
 public:
  // Reads the settings and puts them onto the devices. Nothing when the
  // schemas are not installed: the devices then keep their own mapping.
  static std::unique_ptr<SettingsWatch> open();
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

  // The descriptor to poll: readable when changes wait; -1 when changes are
  // not followed (the settings read at the start stay).
  int fd() const;
  // Takes the changes that came and puts them onto the devices.
  void dispatch();

  struct Parts;

 private:
  explicit SettingsWatch(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace gnome
