// What both extension formats share (their build puts it in place of
// @WINDOW_LIST@): the D-Bus interface and the window list it answers with,
// plain JavaScript on the shell's globals and on Gio and Shell.
const INTERFACE = `<node>
  <interface name="org.gnome.Shell.Extensions.TrelkMouse">
    <method name="ListWindows">
      <arg type="s" direction="out" name="windows"/>
    </method>
  </interface>
</node>`;
const PATH = '/org/gnome/Shell/Extensions/TrelkMouse';

// The windows front to back, each with what the tool's listing needs.
function listWindows() {
    const display = global.display;
    const tracker = Shell.WindowTracker.get_default();
    const active = global.workspace_manager.get_active_workspace();
    const windows = display.sort_windows_by_stacking(display.list_all_windows()).reverse();
    return JSON.stringify(windows.map((w, z) => {
        const frame = w.get_frame_rect();
        const app = tracker.get_window_app(w);
        const workspace = w.get_workspace();
        return {
            id: w.get_id(),
            pid: w.get_pid(),
            type: w.get_window_type(),
            title: w.get_title() ?? '',
            app: app ? app.get_name() ?? '' : '',
            appId: app ? app.get_id() ?? '' : '',
            gtkApplicationId: w.get_gtk_application_id() ?? '',
            wmClass: w.get_wm_class() ?? '',
            x: frame.x, y: frame.y, w: frame.width, h: frame.height,
            z,
            minimized: w.minimized,
            onActiveWorkspace: w.is_on_all_workspaces() || workspace === active,
        };
    }));
}
