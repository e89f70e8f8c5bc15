import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * The Java side of bench/token_bench.cc: sets the SDK up in this JVM with a
 * token fetched through a canned host reply, then calls "e19e709" (served
 * from memory) or the no-op native in loops, as an app's Java code would.
 */
public final class TokenBench {
    static final String APP_KEY = "bench-app";

    private TokenBench() {}

    /** The SDK handle with a token in memory and store; 0 when that failed. */
    public static long setUp(String dataDir, byte[] reply) {
        System.loadLibrary("QZRiskComm-v7_3_14r_df6398ec");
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
        long handle = d.e30eee1(app);
        if (handle == 0) {
            return 0;
        }
        d.postReply = new Object[] {Integer.valueOf(200), reply};
        String token = d.e19e709(handle, APP_KEY, new String[] {"KEY_DELAY_MS_TIME", "30000"});
        d.postReply = null;
        return token.isEmpty() || token.indexOf('!') >= 0 ? 0 : handle;
    }

    /** n calls of e19e709; the number that returned a token of the given length. */
    public static int loopToken(long handle, int n, int length) {
        int ok = 0;
        for (int i = 0; i < n; i++) {
            if (d.e19e709(handle, APP_KEY, null).length() == length) {
                ok++;
            }
        }
        return ok;
    }

    /** n calls of the no-op native. */
    public static int loopNoop(long handle, int n, int length) {
        int ok = 0;
        for (int i = 0; i < n; i++) {
            if (d.benchNoop(handle, APP_KEY, null).length() == length) {
                ok++;
            }
        }
        return ok;
    }

    /** Host posts made so far (none once the token is cached). */
    public static int posts() {
        return d.posts.size();
    }
}
