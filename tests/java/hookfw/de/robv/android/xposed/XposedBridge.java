package de.robv.android.xposed;

import java.util.HashMap;
import java.util.Map;

/**
 * Test fixture named and shaped like a Java-method hooking framework's
 * bridge class: a table of hooked methods with two entries, and a method
 * through which calls pass as they pass through the bridge's dispatcher. It
 * is compiled apart from the other test classes and is on the class path of
 * one test process only.
 */
public final class XposedBridge {
    private static final Map<Object, Object> sHookedMethodCallbacks = new HashMap<>();

    static {
        sHookedMethodCallbacks.put("android.app.Activity#onCreate", "callback");
        sHookedMethodCallbacks.put("java.io.File#exists", "callback");
    }

    private XposedBridge() {}

    public static void callThrough(Runnable body) {
        body.run();
    }
}
