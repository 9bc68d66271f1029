// /proc texts and machine names.
#include "platform/freedesktop/process_texts.h"

#include <algorithm>

namespace platform::freedesktop {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view firstLabel(std::string_view host) { return host.substr(0, host.find('.')); }

}  // namespace

std::optional<std::string> environValue(std::string_view environ, std::string_view key) {
  while (!environ.empty()) {
    std::size_t end = environ.find('\0');
    std::string_view entry = environ.substr(0, end);
    if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=') {
      return std::string(entry.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    environ.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> commandName(std::string_view cmdline) {
  std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
  std::size_t slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  if (argv0.empty()) return std::nullopt;
  return std::string(argv0);
}

bool isThisMachine(const std::optional<std::string>& machine, std::string_view hostName) {
  if (!machine || machine->empty()) return true;
  std::string_view m = *machine;
  if (sameIgnoringCase(m, hostName) || sameIgnoringCase(m, "localhost")) return true;
  // Two qualified names are the same machine only when they are the same
  // name: box.a.org is not box.b.net. A short name on either side matches
  // the other's first label.
  bool bothQualified =
      m.find('.') != std::string_view::npos && hostName.find('.') != std::string_view::npos;
  return !hostName.empty() && !bothQualified &&
         sameIgnoringCase(firstLabel(m), firstLabel(hostName));
}

}  // namespace platform::freedesktop
