import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * The Java side of bench/jvm_collect_bench.cc: the application context the
 * SDK object is set up with, a host class that answers every host method the
 * collectors call at once, and Java loops over the benchmark's two natives
 * (bound by the benchmark binary itself): one whole collection run, and the
 * run's two child processes alone.
 */
public final class CollectBench {
    private CollectBench() {}

    /** One collection run of the benchmark's SDK object; the number of keys it wrote. */
    public static native int collectOnce();

    /** The two child processes of a run, run alone; how many of them started. */
    public static native int childProcessesOnce();

    /** Host methods whose text is a JSON object, and those whose text is one value. */
    private static final String[] JSON_METHODS = {
        "f13a96a", "fb1b846", "f1578e2", "f50e08d", "fa507ea", "f55da6d", "fc801c1", "fd1ba48", "f9eb9cf",
        "f83f456", "f905e9d", "f6e60da", "f525577", "f723eb4", "f9c88c1", "f8ee83d", "ff0ff68", "fb58283",
        "fc98f3d", "f822f4e",
    };
    private static final String[] VALUE_METHODS = {
        "f43b146", "fd7fd33", "f2cd759", "f4bb4fd", "f7404f8", "f562b64", "f0ea7a1", "f47add0", "fe53547",
        "f664d69", "fef56a0", "f4770a0",
    };

    /** The application whose data directory the SDK's store uses. */
    public static Application application(String dataDir) {
        File dir = new File(dataDir);
        dir.mkdirs();
        Application app = new Application();
        app.packageName = "com.example.bench";
        app.resourcePath = "/data/app/com.example.bench/base.apk";
        app.dataDir = dir;
        app.packageManager = new PackageManager();
        ApplicationInfo info = new ApplicationInfo();
        info.dataDir = dir.getAbsolutePath();
        app.packageManager.infos.put(app.packageName, info);
        for (String method : JSON_METHODS) {
            d.texts.put(method, "{\"J_" + method + "\": \"value of " + method + "\"}");
        }
        for (String method : VALUE_METHODS) {
            d.texts.put(method, "value of " + method);
        }
        return app;
    }

    /** n collection runs; the keys of the last. */
    public static int loopCollect(int n) {
        int keys = 0;
        for (int i = 0; i < n; i++) {
            keys = collectOnce();
        }
        return keys;
    }

    /** n times the two child processes; the children started the last time. */
    public static int loopChildProcesses(int n) {
        int started = 0;
        for (int i = 0; i < n; i++) {
            started = childProcessesOnce();
        }
        return started;
    }

    /** Host calls so far; the host's record of them is dropped. */
    public static int takeHostCalls() {
        synchronized (d.calls) {
            int n = d.calls.size();
            d.calls.clear();
            return n;
        }
    }
}
