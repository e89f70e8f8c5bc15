package android.app;

/** Stand-in for android.app.AppGlobals: tests set {@link #initial}. */
public final class AppGlobals {
    public static volatile Application initial;

    private AppGlobals() {}

    public static Application getInitialApplication() {
        return initial;
    }
}
