package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * Stored values through the natives. "write" and "readBack" run in two
 * processes, one after the other, on the same scratch directory: the second
 * process sees what the first stored (store files and mirrors).
 */
public final class StoreSuite {
    private StoreSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    private static File dataDir() {
        return new File(Fixtures.workDir(), "data");
    }

    private static long create() {
        Application app = Fixtures.application(Fixtures.PACKAGE, dataDir());
        long h = d.e30eee1(app);
        Check.isTrue(h != 0, "handle");
        return h;
    }

    @Case
    public static void write() {
        long h = create();
        d.e14f7fc(h, "appA", Fixtures.pairs("KEY_DELAY_MS_TIME", "200", "user", "1"));
        d.eda9fef(h, "sdkKey", "v1");
        Check.equal("v1", d.ef13fa9(h, "sdkKey"), "SDK value");
        d.e2d0e2f(h, "appA", "name", "value \u00e9");
        Check.equal("value \u00e9", d.e643706(h, "appA", "name"), "app entry");
        Check.equal("", d.e643706(h, "appB", "name"), "entries of another key are apart");
        Check.equal("", d.ef13fa9(h, "name"), "app entries are prefixed");
        Check.equal("value \u00e9", d.ef13fa9(h, "appA:name"), "prefix is the key and a colon");
        d.efa82dd(h, "appA", "scene-1");
        Check.equal("scene-1", d.e643706(h, "appA", "Scene"), "scene");
        d.e2d0e2f(h, "appA", "gone", "x");
        d.e2d0e2f(h, "appA", "gone", "");
        Check.equal("", d.e643706(h, "appA", "gone"), "empty value removes");
        Check.equal("", d.e643706(h, "appA", "never"), "never stored");
        Check.isTrue(new File(dataDir(), "cache/.cache_tmpXX.db").isFile(), "store file 1");
        Check.isTrue(new File(dataDir(), "databases/.android.db").isFile(), "store file 2");
        Check.isTrue(d.mirror1.puts > 0 && d.mirror2.puts > 0 && d.mirror3.puts > 0, "mirrors written");
    }

    @Case
    public static void readBack() {
        long h = create();
        Check.equal("v1", d.ef13fa9(h, "sdkKey"), "SDK value");
        Check.equal("value \u00e9", d.e643706(h, "appA", "name"), "app entry");
        Check.equal("scene-1", d.e643706(h, "appA", "Scene"), "scene");
        Check.equal("", d.e643706(h, "appA", "gone"), "removed entry");
    }
}
