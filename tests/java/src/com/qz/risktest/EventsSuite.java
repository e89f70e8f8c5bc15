package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * Events from the Java layer reach the host once delivery is on. Each case
 * creates the process's SDK, so each runs in a process of its own.
 */
public final class EventsSuite {
    private EventsSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    @Case
    public static void deliveredWithTheirMessage() throws Exception {
        Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
        long h = d.e30eee1(app);
        Check.isTrue(h != 0, "handle");
        d.e14f7fc(h, "appE", null);
        d.e9cb1c6(h);
        d.e513ceb(1000, 77, "hello event");
        boolean seen = Check.eventually(30_000, () -> {
            synchronized (d.events) {
                return d.events.stream().anyMatch(e -> e.toString().equals("appE/1000/77/hello event"));
            }
        });
        Check.isTrue(seen, "event delivered to the host: " + d.events);
    }

    private static boolean delivered(String text) {
        synchronized (d.events) {
            return d.events.stream().anyMatch(e -> e.toString().equals(text));
        }
    }

    /**
     * The host's event callback calls back into the library while an event is
     * handed to it: it raises an event and switches delivery on again. That
     * must neither hang nor lose the event it raised, whether the trigger is
     * handed on by the delivery pass or by the add that stores it.
     */
    @Case
    public static void hostCallbackReentersTheLibrary() throws Exception {
        Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
        long h = d.e30eee1(app);
        Check.isTrue(h != 0, "handle");
        d.e14f7fc(h, "appR", null);
        d.reenterCode = 500;
        d.reenterHandle = h;
        try {
            d.e513ceb(1, 500, "before delivery");
            d.e9cb1c6(h);
            Check.isTrue(Check.eventually(30_000, () -> delivered("appR/1/501/raised by the host")),
                    "event raised inside the callback of a stored event: " + d.events);
            d.reenterCode = 700;
            d.e513ceb(1, 700, "after delivery");
            Check.isTrue(Check.eventually(30_000, () -> delivered("appR/1/701/raised by the host")),
                    "event raised inside the callback of a live event: " + d.events);
            Check.isTrue(delivered("appR/1/500/before delivery") && delivered("appR/1/700/after delivery"),
                    "both triggers delivered: " + d.events);
        } finally {
            d.reenterHandle = 0;
        }
    }
}
