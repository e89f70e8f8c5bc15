import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import com.qz.mobile.risk.a.d;
import com.qz.risktest.NativeProbe;
import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * Loads the SDK library into this JVM the way an app's Java layer does,
 * creates the SDK with an application context and shows what it did.
 *
 * <pre>
 * RISK_SYSTEM_PROPERTIES=tests/java/demo/demo.prop java -Drisk.mirror.dir=DIR/mirrors \
 *   -Djava.library.path=BUILD/src:BUILD/tests/java/lib -cp BUILD/tests/java/classes \
 *   Demo store|readback DATA_DIR [SERVER_URL]
 * </pre>
 *
 * "store" creates the SDK, stores a value, raises events and (with a server
 * address) runs an exchange with the risk server through the library's
 * server path; "readback" is a fresh process that reads the value back.
 */
public final class Demo {
    private static final String PACKAGE = "com.example.riskdemo";
    private static final String APP_KEY = "demo-app";

    private Demo() {}

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: Demo store|readback DATA_DIR [SERVER_URL]");
            System.exit(2);
        }
        String mode = args[0];
        File dataDir = new File(args[1]);
        dataDir.mkdirs();
        String library = "QZRiskComm-v7_3_14r_df6398ec";
        System.out.println("[" + mode + "] JVM " + System.getProperty("os.arch") + ", pid "
                + ProcessHandle.current().pid() + ": loading " + System.mapLibraryName(library));
        System.loadLibrary(library);

        Application app = application(dataDir);
        d.texts.put("f54d3eb", "demo host");
        d.hostNumber = 7;
        long handle = d.e30eee1(app);
        System.out.printf("SDK handle: 0x%x%n", handle);
        if (handle == 0) {
            System.out.println("SDK creation failed");
            System.exit(1);
        }
        System.out.println("application context captured: package " + app.packageName
                + ", APK " + app.resourcePath + ", data directory " + dataDir.getAbsolutePath()
                + " (calls: " + app.calls + ")");
        System.out.println("host values read at creation: " + d.calls);
        String level = d.e3d202a("ro.build.version.sdk");
        System.out.println("property ro.build.version.sdk via e3d202a: " + quote(level));
        System.out.println("property ro.product.model via e3d202a: " + quote(d.e3d202a("ro.product.model")));
        System.out.println("property that does not exist: " + quote(d.e3d202a("ro.demo.missing")));

        if (mode.equals("store")) {
            store(handle, dataDir);
            events(handle);
            if (args.length > 2) {
                exchange(handle, args[2]);
            }
        } else {
            System.out.println("fresh process reads demo-app:greeting: "
                    + quote(d.e643706(handle, APP_KEY, "greeting")));
            System.out.println("fresh process reads the raw key \"device-note\": "
                    + quote(d.ef13fa9(handle, "device-note")));
        }
    }

    private static Application application(File dataDir) {
        Application app = new Application();
        app.packageName = PACKAGE;
        app.resourcePath = "/data/app/" + PACKAGE + "/base.apk";
        app.dataDir = dataDir;
        app.packageManager = new PackageManager();
        ApplicationInfo info = new ApplicationInfo();
        info.dataDir = dataDir.getAbsolutePath();
        app.packageManager.infos.put(PACKAGE, info);
        return app;
    }

    private static void store(long handle, File dataDir) {
        d.e14f7fc(handle, APP_KEY, new String[] {"user", "demo"});
        d.e2d0e2f(handle, APP_KEY, "greeting", "hello from the demo");
        d.eda9fef(handle, "device-note", "stored by pid " + ProcessHandle.current().pid());
        System.out.println("stored demo-app:greeting and \"device-note\"; read back in this process: "
                + quote(d.e643706(handle, APP_KEY, "greeting")));
        for (String name : new String[] {"cache/.cache_tmpXX.db", "databases/.android.db"}) {
            File file = new File(dataDir, name);
            System.out.println("  store file " + name + ": "
                    + (file.isFile() ? file.length() + " bytes" : "missing"));
        }
        System.out.println("  mirror writes: " + (d.mirror1.puts + d.mirror2.puts + d.mirror3.puts));
    }

    private static void events(long handle) throws InterruptedException {
        d.e63ee40(0x11);
        System.out.println("privacy mask 0x11: bit 0x10 allowed " + d.ec77e8b(0x10)
                + ", bit 0x2 allowed " + d.ec77e8b(0x2));
        d.e513ceb(3, 12, "emulator property seen");
        d.e513ceb(5, 33, "hook framework loaded");
        d.e513ceb(5, 33, "hook framework loaded");  // a repeat folds into one entry
        d.e513ceb(1000, 1, "phone call");
        System.out.println("raised 4 events (one a repeat); switching delivery on");
        d.e9cb1c6(handle);
        for (int i = 0; i < 200 && d.events.size() < 3; i++) {
            Thread.sleep(10);
        }
        List<d.Event> delivered = new ArrayList<>(d.events);
        System.out.println("events delivered to the Java layer (f4887c4): " + delivered.size()
                + " (pending events reach the list newest first)");
        for (d.Event event : delivered) {
            System.out.println("  app " + quote(event.appKey) + " type " + event.type + " code "
                    + event.code + " message " + quote(event.message));
        }
    }

    // The token native arrives with token acquisition; until then the demo
    // drives the library's server path (sign, zip, encipher, post through the
    // host class, decipher, unzip) through the test probe library.
    private static void exchange(long handle, String serverUrl) {
        if (!NativeProbe.bindHostClass()) {
            System.out.println("(probe library could not bind the host class: exchange skipped)");
            return;
        }
        byte[] request = NativeProbe.tokenRequest(APP_KEY, PACKAGE,
                new String[] {"K1", "demo-device", "K300", "12", "user_user", "demo"});
        System.out.println("token request envelope: " + request.length + " bytes");
        for (String alg : new String[] {null, "gm"}) {
            Object[] result = NativeProbe.exchange(APP_KEY, PACKAGE, serverUrl, alg, request, false);
            byte[] reply = (byte[]) result[1];
            System.out.println("exchange with " + serverUrl + " (" + (alg == null ? "legacy" : alg)
                    + " scheme): code " + result[0] + ", token in the reply "
                    + quote(reply == null ? null : NativeProbe.tokenOfReply(reply)));
        }
        System.out.println("token native e19e709 (token acquisition not built yet): "
                + quote(d.e19e709(handle, APP_KEY, null)));
    }

    private static String quote(String s) {
        return s == null ? "null" : "\"" + s + "\"";
    }
}
