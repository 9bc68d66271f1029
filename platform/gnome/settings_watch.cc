// GSettings' org.gnome.desktop.peripherals.mouse and .touchpad, on a main
// context of their own.
#include "platform/gnome/settings_watch.h"

#include <gio/gio.h>

#include <cstring>

#include "platform/gnome/pointer_settings.h"
#include "platform/libinput/pointer_devices.h"

namespace gnome {

namespace {

constexpr const char* kMouseSchema = "org.gnome.desktop.peripherals.mouse";
constexpr const char* kTouchpadSchema = "org.gnome.desktop.peripherals.touchpad";

// Whether the schema has the key with a value of that type: GSettings aborts
// on a key it does not know, and an older schema may differ.
bool hasKey(GSettingsSchema* schema, const char* key, const GVariantType* type) {
  if (!g_settings_schema_has_key(schema, key)) return false;
  GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
  bool same = g_variant_type_equal(g_settings_schema_key_get_value_type(k), type);
  g_settings_schema_key_unref(k);
  return same;
}

void readBoolean(GSettings* settings, GSettingsSchema* schema, const char* key, bool& value) {
  if (hasKey(schema, key, G_VARIANT_TYPE_BOOLEAN)) value = g_settings_get_boolean(settings, key);
}

// GLib tells on standard error when no settings backend is installed and it
// keeps settings in memory (the schemas' defaults, as the compositor then
// has too); the tool's standard error is for its own message.
void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

struct SettingsWatch::Parts {
  GMainContext* context = nullptr;
  GSettingsSchema* mouseSchema = nullptr;
  GSettingsSchema* touchpadSchema = nullptr;
  GSettings* mouse = nullptr;
  GSettings* touchpad = nullptr;
  int fd = -1;
  bool owned = false;  // the main thread holds the context

  ~Parts() {
    if (owned) g_main_context_release(context);
    if (mouse) g_object_unref(mouse);
    if (touchpad) g_object_unref(touchpad);
    if (mouseSchema) g_settings_schema_unref(mouseSchema);
    if (touchpadSchema) g_settings_schema_unref(touchpadSchema);
    if (context) g_main_context_unref(context);
  }

  PointerSettings read() const {
    PointerSettings s;
    readBoolean(mouse, mouseSchema, "left-handed", s.mouseLeftHanded);
    readBoolean(mouse, mouseSchema, "natural-scroll", s.mouseNaturalScroll);
    readBoolean(touchpad, touchpadSchema, "natural-scroll", s.touchpadNaturalScroll);
    readBoolean(touchpad, touchpadSchema, "tap-to-click", s.touchpadTapToClick);
    if (hasKey(touchpadSchema, "send-events", G_VARIANT_TYPE_STRING)) {
      gchar* value = g_settings_get_string(touchpad, "send-events");
      s.touchpadEnabled = !value || std::strcmp(value, "disabled") != 0;
      s.touchpadDisabledOnExternalMouse =
          value && std::strcmp(value, "disabled-on-external-mouse") == 0;
      g_free(value);
    }
    // 'default' is libinput's, 'lrm'.
    if (hasKey(touchpadSchema, "tap-button-map", G_VARIANT_TYPE_STRING)) {
      gchar* value = g_settings_get_string(touchpad, "tap-button-map");
      s.touchpadTapLeftMiddleRight = value && std::strcmp(value, "lmr") == 0;
      g_free(value);
    }
    // An enum ("mouse", "left", "right") since long; a boolean in old schemas.
    if (hasKey(touchpadSchema, "left-handed", G_VARIANT_TYPE_STRING)) {
      gchar* value = g_settings_get_string(touchpad, "left-handed");
      s.touchpadLeftHanded = touchpadHandedness(value);
      g_free(value);
    } else if (hasKey(touchpadSchema, "left-handed", G_VARIANT_TYPE_BOOLEAN)) {
      s.touchpadLeftHanded = g_settings_get_boolean(touchpad, "left-handed")
                                 ? TouchpadHandedness::kLeft
                                 : TouchpadHandedness::kRight;
    }
    return s;
  }

  void apply() const {
    PointerSettings s = read();
    pointers::configurePointerDevices(
        [s](pointers::DeviceKind kind) { return deviceSettings(kind, s); });
  }

  static void changed(GSettings*, gchar*, gpointer parts) { static_cast<Parts*>(parts)->apply(); }
};

std::unique_ptr<SettingsWatch> SettingsWatch::open() {
  g_log_set_handler("GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                    dropMessage, nullptr);
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->mouseSchema = g_settings_schema_source_lookup(source, kMouseSchema, TRUE);
  parts->touchpadSchema = g_settings_schema_source_lookup(source, kTouchpadSchema, TRUE);
  if (!parts->mouseSchema || !parts->touchpadSchema) return nullptr;

  // The settings tell of changes on the main context that is the thread's
  // default when they are made: this watch's own.
  parts->context = g_main_context_new();
  g_main_context_push_thread_default(parts->context);
  parts->mouse = g_settings_new_full(parts->mouseSchema, nullptr, nullptr);
  parts->touchpad = g_settings_new_full(parts->touchpadSchema, nullptr, nullptr);
  g_main_context_pop_thread_default(parts->context);
  g_signal_connect(parts->mouse, "changed", G_CALLBACK(Parts::changed), parts.get());
  g_signal_connect(parts->touchpad, "changed", G_CALLBACK(Parts::changed), parts.get());
  parts->apply();

  // The context's one descriptor is its wake-up, which a source attached
  // from another thread (a change that came) sets only while the context
  // has an owner: the main thread keeps it.
  parts->owned = g_main_context_acquire(parts->context);
  if (parts->owned) {
    gint priority = 0;
    gint timeout = 0;
    GPollFD fds[2];
    g_main_context_prepare(parts->context, &priority);
    gint n = g_main_context_query(parts->context, priority, &timeout, fds, 2);
    if (n == 1) parts->fd = fds[0].fd;
    g_main_context_check(parts->context, priority, fds, n < 2 ? n : 2);
    g_main_context_dispatch(parts->context);
  }
  return std::unique_ptr<SettingsWatch>(new SettingsWatch(std::move(parts)));
}

SettingsWatch::SettingsWatch(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
SettingsWatch::~SettingsWatch() = default;

int SettingsWatch::fd() const { return parts_->fd; }

void SettingsWatch::dispatch() {
  while (g_main_context_iteration(parts_->context, FALSE)) {
  }
}

}  // namespace gnome
