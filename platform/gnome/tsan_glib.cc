// Built into the tool under ThreadSanitizer only. GLib and its modules (the
// settings backends; GVfs, which the key-file backend's file monitor loads)
// are not built with it: their threads (the dconf backend's worker, GDBus's,
// GLib's own) hand memory to each other under locks ThreadSanitizer cannot
// see (GLib's own, on futexes), so every free after a malloc on another
// thread would read as a race. What those libraries do inside themselves is
// left out; the tool's own code stays watched.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libdconfsettings.so\n"
         "called_from_lib:libgvfsdbus.so\n"
         "called_from_lib:libgvfscommon.so\n";
}
