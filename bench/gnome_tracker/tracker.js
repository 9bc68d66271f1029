// The bench's pointer follower (its build puts it in place of
// @TRACKER_BENCH@): while a client asked for it with Track(true), every
// position-invalidated of mutter's cursor tracker becomes a Pointer signal
// on the session bus with the tracker's position (get_pointer(), the
// pointer as it is now), the shell's monotonic clock in microseconds, and
// the position and time of the motion event being handled (Clutter's
// current event; NaN and -1 without one). Follow() is the form a shipped
// source would take: the signal goes to each caller of Follow() alone, and
// a caller that leaves the bus stops being followed. The tracker's signal
// is connected only while either asks. State() gives, as JSON, how many
// sessions the Shell's screen-sharing indicator counts and whether it shows,
// whether the overview shows, the class of the topmost window under the
// pointer, the callers followed and whether the signal is connected.
const TRACKER_INTERFACE = `<node>
  <interface name="org.gnome.Shell.Extensions.TrelkMouseTrackerBench">
    <method name="Track">
      <arg type="b" direction="in" name="on"/>
    </method>
    <method name="Follow"/>
    <method name="State">
      <arg type="s" direction="out" name="state"/>
    </method>
    <signal name="Pointer">
      <arg type="d" name="x"/>
      <arg type="d" name="y"/>
      <arg type="x" name="usec"/>
      <arg type="d" name="eventX"/>
      <arg type="d" name="eventY"/>
      <arg type="x" name="eventUsec"/>
    </signal>
  </interface>
</node>`;
const TRACKER_PATH = '/org/gnome/Shell/Extensions/TrelkMouseTrackerBench';
const TRACKER_NAME = 'org.gnome.Shell.Extensions.TrelkMouseTrackerBench';

class TrackerBench {
    constructor() {
        // GNOME 43 asks the display for it; 48 has it only on the backend.
        this._tracker = Meta.CursorTracker.get_for_display
            ? Meta.CursorTracker.get_for_display(global.display)
            : global.backend.get_cursor_tracker();
        this._handler = 0;
        this._tracking = false;
        this._followers = new Map();  // unique bus name -> its name watch
        this.object = Gio.DBusExportedObject.wrapJSObject(TRACKER_INTERFACE, this);
        this.object.export(Gio.DBus.session, TRACKER_PATH);
    }

    Track(on) {
        this._tracking = on;
        this._sync();
    }

    FollowAsync(params, invocation) {
        const caller = invocation.get_sender();
        if (!this._followers.has(caller)) {
            this._followers.set(caller, Gio.bus_watch_name_on_connection(Gio.DBus.session,
                caller, Gio.BusNameWatcherFlags.NONE, null, () => this._unfollow(caller)));
        }
        this._sync();
        invocation.return_value(null);
    }

    _unfollow(caller) {
        const watch = this._followers.get(caller);
        if (watch !== undefined)
            Gio.bus_unwatch_name(watch);
        this._followers.delete(caller);
        this._sync();
    }

    _sync() {
        const wanted = this._tracking || this._followers.size > 0;
        if (wanted && !this._handler) {
            this._handler = this._tracker.connect('position-invalidated', () => this._emit());
        } else if (!wanted && this._handler) {
            this._tracker.disconnect(this._handler);
            this._handler = 0;
        }
    }

    _emit() {
        const [point] = this._tracker.get_pointer();
        const event = Clutter.get_current_event();
        let [eventX, eventY, eventUsec] = [NaN, NaN, -1];
        if (event && event.type() === Clutter.EventType.MOTION) {
            [eventX, eventY] = event.get_coords();
            eventUsec = event.get_time_us ? event.get_time_us() : event.get_time() * 1000;
        }
        const values = [point.x, point.y, GLib.get_monotonic_time(), eventX, eventY, eventUsec];
        if (this._tracking)
            this.object.emit_signal('Pointer', new GLib.Variant('(ddxddx)', values));
        for (const caller of this._followers.keys()) {
            Gio.DBus.session.emit_signal(caller, TRACKER_PATH, TRACKER_NAME, 'Pointer',
                new GLib.Variant('(ddxddx)', values));
        }
    }

    State() {
        const sharing = Main.panel.statusArea.screenSharing;
        const [point] = this._tracker.get_pointer();
        const under = global.display.sort_windows_by_stacking(global.display.list_all_windows())
            .reverse().find(w => {
                const f = w.get_frame_rect();
                return !w.minimized && point.x >= f.x && point.x < f.x + f.width &&
                    point.y >= f.y && point.y < f.y + f.height;
            });
        return JSON.stringify({
            sharingSessions: sharing?._handles?.size ?? -1,
            sharingShown: sharing?.visible ?? false,
            overview: Main.overview.visible,
            underPointer: under ? under.get_wm_class() ?? '' : '',
            followers: this._followers.size,
            connected: this._handler !== 0,
        });
    }

    destroy() {
        for (const caller of [...this._followers.keys()])
            this._unfollow(caller);
        this.Track(false);
        this.object.unexport();
    }
}
