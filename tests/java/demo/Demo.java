import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.nio.file.Files;

/**
 * Loads the SDK library into this JVM, creates the SDK with an application
 * context and shows what it did.
 *
 * <pre>
 * RISK_SYSTEM_PROPERTIES=tests/java/demo/demo.prop \
 *   java -Djava.library.path=BUILD/src -cp BUILD/tests/java/classes Demo [data-dir]
 * </pre>
 */
public final class Demo {
    private Demo() {}

    public static void main(String[] args) throws Exception {
        File dataDir = args.length > 0 ? new File(args[0]) : Files.createTempDirectory("risk-demo").toFile();
        dataDir.mkdirs();
        String packageName = "com.example.riskdemo";
        String library = "QZRiskComm-v7_3_14r_df6398ec";
        System.out.println("loading " + System.mapLibraryName(library) + " from "
                + System.getProperty("java.library.path"));
        System.loadLibrary(library);

        Application app = new Application();
        app.packageName = packageName;
        app.resourcePath = "/data/app/" + packageName + "/base.apk";
        app.dataDir = dataDir;
        app.packageManager = new PackageManager();
        ApplicationInfo info = new ApplicationInfo();
        info.dataDir = dataDir.getAbsolutePath();
        app.packageManager.infos.put(packageName, info);
        d.texts.put("f54d3eb", "demo host");
        d.hostNumber = 1;

        long handle = d.e30eee1(app);
        System.out.printf("SDK handle: 0x%x%n", handle);
        if (handle == 0) {
            System.out.println("SDK creation failed");
            System.exit(1);
        }
        System.out.println("application context captured:");
        if (app.calls.contains("getPackageName")) {
            System.out.println("  package name (getPackageName): " + app.packageName);
        }
        if (app.calls.contains("getPackageResourcePath")) {
            System.out.println("  APK path (getPackageResourcePath): " + app.resourcePath);
        }
        if (app.calls.contains("getDataDir")) {
            System.out.println("  data directory (getDataDir): " + dataDir.getAbsolutePath());
        } else if (app.packageManager.calls > 0) {
            System.out.println("  data directory (ApplicationInfo.dataDir): " + info.dataDir);
        }
        System.out.println("host values asked for at creation: " + d.calls);

        String sdkLevel = d.e3d202a("ro.build.version.sdk");
        System.out.println("property ro.build.version.sdk via e3d202a: "
                + (sdkLevel == null ? "(no such property)" : "\"" + sdkLevel + "\""));

        d.e14f7fc(handle, "demo-app", new String[] {"user", "demo"});
        d.e2d0e2f(handle, "demo-app", "greeting", "hello from the demo");
        System.out.println("stored demo-app:greeting, read back: \""
                + d.e643706(handle, "demo-app", "greeting") + "\"");
        System.out.println("store files under the captured data directory:");
        for (String name : new String[] {"cache/.cache_tmpXX.db", "databases/.android.db"}) {
            File file = new File(dataDir, name);
            System.out.println("  " + name + ": " + (file.isFile() ? file.length() + " bytes" : "missing"));
        }
        System.out.println("mirror writes: " + (d.mirror1.puts + d.mirror2.puts + d.mirror3.puts));
        System.out.println("token: \"" + d.e19e709(handle, "demo-app", null) + "\"");
    }
}
