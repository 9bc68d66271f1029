// Desktop-entry ids and the keys of a desktop file's [Desktop Entry] group.
#include "platform/freedesktop/desktop_entry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace platform::freedesktop {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string unescapeDesktopValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    char e = v[++i];
    switch (e) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

// Hands take(key, value) each key=value line of the file's [Desktop Entry]
// group, both trimmed, in order, until take says it has what it wants.
template <typename Take>
void forEachEntryLine(std::string_view file, Take take) {
  bool inEntry = false;
  while (!file.empty()) {
    std::size_t end = file.find('\n');
    std::string_view line = trim(file.substr(0, end));
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (!inEntry || eq == std::string_view::npos) continue;
    if (take(trim(line.substr(0, eq)), trim(line.substr(eq + 1)))) return;
  }
}

}  // namespace

bool isDesktopId(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.' || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string desktopIdOf(std::string_view fileOrId) {
  std::size_t slash = fileOrId.rfind('/');
  if (slash != std::string_view::npos) fileOrId.remove_prefix(slash + 1);
  constexpr std::string_view kSuffix = ".desktop";
  if (fileOrId.size() > kSuffix.size() && fileOrId.ends_with(kSuffix)) {
    fileOrId.remove_suffix(kSuffix.size());
  }
  return std::string(fileOrId);
}

std::optional<std::string> desktopEntryName(std::string_view file, std::string_view locale) {
  // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part in matching.
  std::string_view lang = locale, country, modifier;
  if (std::size_t at = lang.find('@'); at != std::string_view::npos) {
    modifier = lang.substr(at + 1);
    lang = lang.substr(0, at);
  }
  lang = lang.substr(0, lang.find('.'));
  if (std::size_t us = lang.find('_'); us != std::string_view::npos) {
    country = lang.substr(us + 1);
    lang = lang.substr(0, us);
  }
  if (lang == "C" || lang == "POSIX") lang = {};
  // Best first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang.
  std::vector<std::string> wanted;
  if (!lang.empty()) {
    std::string lc = std::string(lang) + "_" + std::string(country);
    std::string lm = std::string(lang) + "@" + std::string(modifier);
    if (!country.empty() && !modifier.empty()) wanted.push_back(lc + "@" + std::string(modifier));
    if (!country.empty()) wanted.push_back(lc);
    if (!modifier.empty()) wanted.push_back(lm);
    wanted.emplace_back(lang);
  }
  std::optional<std::string> best;
  std::size_t bestRank = wanted.size() + 1;
  forEachEntryLine(file, [&](std::string_view key, std::string_view value) {
    std::size_t rank;
    if (key == "Name") {
      rank = wanted.size();
    } else if (key.starts_with("Name[") && key.ends_with("]")) {
      std::string_view tag = key.substr(5, key.size() - 6);
      auto it = std::find(wanted.begin(), wanted.end(), tag);
      if (it == wanted.end()) return false;
      rank = static_cast<std::size_t>(it - wanted.begin());
    } else {
      return false;
    }
    if (rank < bestRank) {
      bestRank = rank;
      best = unescapeDesktopValue(value);
    }
    return false;
  });
  return best;
}

std::optional<std::string> desktopEntryValue(std::string_view file, std::string_view key) {
  std::optional<std::string> found;
  forEachEntryLine(file, [&](std::string_view k, std::string_view value) {
    if (k != key) return false;
    found = unescapeDesktopValue(value);
    return true;
  });
  return found;
}

}  // namespace platform::freedesktop
