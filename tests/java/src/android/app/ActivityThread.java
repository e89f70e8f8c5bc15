package android.app;

/** Stand-in for android.app.ActivityThread: tests set {@link #current}. */
public final class ActivityThread {
    public static volatile Application current;

    private ActivityThread() {}

    public static Application currentApplication() {
        return current;
    }
}
