package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/** Events from the Java layer reach the host once delivery is on. */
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
        boolean seen = Check.eventually(10000, () -> {
            synchronized (d.events) {
                return d.events.stream().anyMatch(e -> e.toString().equals("appE/1000/77/hello event"));
            }
        });
        Check.isTrue(seen, "event delivered to the host: " + d.events);
    }
}
