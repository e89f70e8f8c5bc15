package com.qz.risktest;

import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Shared set-up of the JVM tests. */
public final class Fixtures {
    public static final String LIBRARY = "QZRiskComm-v7_3_14r_df6398ec";
    public static final String PACKAGE = "com.example.riskhost";

    private Fixtures() {}

    /**
     * Checks the shape of a legacy-scheme degrade token of appKey: four
     * "!"-separated parts (enciphered request, app key, 32 hexadecimal digits,
     * version text) and nothing that would need escaping in a URL.
     */
    public static void checkDegradeToken(String token, String appKey, String what) {
        String[] parts = token.split("!", -1);
        Check.equal(4, parts.length, what + ": parts of " + token);
        Check.isTrue(!parts[0].isEmpty(), what + ": request part");
        Check.equal(appKey, parts[1], what + ": app key");
        Check.isTrue(parts[2].matches("[0-9a-f]{32}"), what + ": digest part " + parts[2]);
        Check.equal("v7_3_14r_df6398ec", parts[3], what + ": version");
        Check.isTrue(token.indexOf('+') < 0 && token.indexOf('/') < 0 && token.indexOf('=') < 0,
                what + ": URL-safe");
    }

    /** Loads the SDK library from java.library.path (once per process). */
    public static synchronized void loadLibrary() {
        System.loadLibrary(LIBRARY);
    }

    /** The scratch directory of this test process ("risk.test.dir"). */
    public static File workDir() {
        String dir = System.getProperty("risk.test.dir");
        if (dir == null) {
            throw new IllegalStateException("risk.test.dir is not set");
        }
        File file = new File(dir);
        file.mkdirs();
        return file;
    }

    /**
     * An application whose getDataDir answers newDir and whose package manager
     * reports oldDir as the data directory of the package.
     */
    public static Application application(String packageName, File newDir, String oldDir) {
        // Data directories exist on a device before the application runs.
        if (newDir != null) {
            newDir.mkdirs();
        }
        if (oldDir != null) {
            new File(oldDir).mkdirs();
        }
        Application app = new Application();
        app.packageName = packageName;
        app.resourcePath = "/data/app/" + packageName + "/base.apk";
        app.dataDir = newDir;
        PackageManager manager = new PackageManager();
        ApplicationInfo info = new ApplicationInfo();
        info.dataDir = oldDir;
        app.applicationInfo = info;
        manager.infos.put(packageName, info);
        app.packageManager = manager;
        return app;
    }

    /** An application whose data directory is dir, whichever way it is asked. */
    public static Application application(String packageName, File dir) {
        return application(packageName, dir, dir.getAbsolutePath());
    }

    /**
     * The application as Android installs it, in the device layout that the
     * test wrapper makes under the scratch directory when it runs the JVM as
     * an application's user id (run_jvm_test.sh --uid): the package in a
     * directory of the system's, the data directory in one that only the
     * system can list.
     */
    public static Application installedApplication(String packageName) {
        File device = new File(workDir(), "device");
        File data = new File(device, "data/user/0/" + packageName);
        if (!data.isDirectory()) {
            throw new IllegalStateException("no device layout for " + packageName + " under " + device);
        }
        Application app = application(packageName, data, data.getPath());
        app.resourcePath = new File(device, "data/app/" + packageName + "-1/base.apk").getPath();
        return app;
    }

    /** The directory of the checks' helper programs ("risk.tools.dir"). */
    public static File toolsDir() {
        String dir = System.getProperty("risk.tools.dir");
        if (dir == null) {
            throw new IllegalStateException("risk.tools.dir is not set");
        }
        return new File(dir);
    }

    /** Option pairs. */
    public static String[] pairs(String... elements) {
        return elements;
    }

    /** The events handed to the host so far, as "appKey/type/code/message". */
    public static List<String> hostEvents() {
        List<String> seen = new ArrayList<>();
        synchronized (d.events) {
            for (d.Event event : d.events) {
                seen.add(event.toString());
            }
        }
        return seen;
    }

    /**
     * Waits until the host has been handed every one of the events, given as
     * "appKey/type/code/message" (delivery runs on the library's own threads);
     * fails naming the missing ones after ten seconds.
     */
    public static void awaitHostEvents(String... expected) throws InterruptedException {
        List<String> wanted = Arrays.asList(expected);
        if (Check.eventually(30_000, () -> hostEvents().containsAll(wanted))) {
            return;
        }
        List<String> missing = new ArrayList<>(wanted);
        missing.removeAll(hostEvents());
        Check.fail("events never handed to the host: " + Check.show(missing.toString()) + "; handed: "
                + Check.show(hostEvents().toString()));
    }
}
