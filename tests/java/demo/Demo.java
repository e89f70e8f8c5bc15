import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import com.qz.mobile.risk.a.d;
import com.qz.risktest.RefServer;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;

/**
 * The library at work in a JVM, the way an app's Java layer uses it, against
 * the reference risk server:
 *
 * <pre>
 * RISK_SYSTEM_PROPERTIES=tests/java/demo/demo.prop java -Drisk.mirror.dir=DIR/mirrors \
 *   -Djava.library.path=BUILD/src -cp BUILD/tests/java/classes \
 *   Demo first|second DATA_DIR SERVER_URL DECODER
 * </pre>
 *
 * "first" fetches a token, serves the next call from memory, raises a few
 * risk events and runs a situation report; "second" is a fresh process over
 * the same storage: its token comes from the store, a degrade token is made
 * with the server out of reach and decoded with the back-end decoder
 * (DECODER, tools/risk_decoder/risk_decoder.py), and a scene record is
 * exported and deciphered.
 */
public final class Demo {
    private static final String PACKAGE = "com.example.riskdemo";
    private static final String APP_KEY = "demo-app";
    private static final String DEAD_SERVER = "http://127.0.0.1:9";

    private static String server;
    private static String decoder;

    private Demo() {}

    public static void main(String[] args) throws Exception {
        if (args.length < 4) {
            System.err.println("usage: Demo first|second DATA_DIR SERVER_URL DECODER");
            System.exit(2);
        }
        String mode = args[0];
        File dataDir = new File(args[1]);
        dataDir.mkdirs();
        server = args[2];
        decoder = args[3];
        System.loadLibrary("QZRiskComm-v7_3_14r_df6398ec");
        show("JVM", System.getProperty("os.arch") + ", pid " + ProcessHandle.current().pid());

        d.texts.put("f54d3eb", "demo host");
        d.texts.put("fd7fd33", "false");
        d.texts.put("fef56a0", "a1b2c3d4e5f60718");
        d.texts.put("f7404f8", "Dalvik/2.1.0 (Linux; Demo Device)");
        d.hostNumber = 7;
        long handle = d.e30eee1(application(dataDir));
        if (handle == 0) {
            show("SDK", "creation failed");
            System.exit(1);
        }
        show("SDK created", String.format("handle 0x%x, package %s", handle, PACKAGE));
        d.e63ee40(64);  // the app allows the Android ID (mask bit 64) and nothing else
        d.e14f7fc(handle, APP_KEY, new String[] {
            "KEY_URL", server + "/udid/m1", "KEY_SITUATION_URL", server, "channel", "demo"});

        if (mode.equals("first")) {
            first(handle);
        } else {
            second(handle);
        }
    }

    private static void first(long handle) throws Exception {
        section("token from the server");
        long start = System.nanoTime();
        String token = d.e19e709(handle, APP_KEY, null);
        show("token", token + " (" + millis(start) + ")");
        List<Map<String, Object>> records = records();
        Map<String, Object> request = records.get(records.size() - 1);
        Map<String, Object> entries = RefServer.object(request, "entries");
        show("server decoded", request.get("path") + ", " + request.get("scheme") + " scheme, signature "
                + (Boolean.TRUE.equals(request.get("sign_ok")) ? "good" : "BAD"));
        show("fingerprint", entries.size() + " entries: " + sample(entries, 6));
        show("client header", sample(withoutFields(RefServer.object(request, "header")), 9));

        start = System.nanoTime();
        String again = d.e19e709(handle, APP_KEY, null);
        show("next call", (again.equals(token) ? "same token" : "OTHER token " + again) + " in " + millis(start)
                + ", server requests still " + records().size());

        section("risk events");
        d.e513ceb(3, 12, "emulator property seen");
        d.e513ceb(5, 33, "hook framework loaded");
        d.e513ceb(1000, 1, "phone call");
        d.e9cb1c6(handle);
        waitFor(() -> d.events.size() >= 3, 5000);
        show("delivered to Java", d.events.size() + " events via f4887c4: " + d.events);

        section("situation report");
        d.efa82dd(handle, APP_KEY, "checkout");
        d.e5ba099(handle, APP_KEY, null, 0);
        waitFor(() -> !d.replies.isEmpty(), 30000);
        Map<String, Object> report = null;
        for (Map<String, Object> record : records()) {
            if ("situation".equals(record.get("type"))) {
                report = record;
            }
        }
        if (report == null) {
            show("server", "received no report");
            return;
        }
        Map<String, Object> summary = RefServer.object(report, "situation_json");
        show("server received", report.get("path") + ", summary of " + summary.size() + " members");
        show("summary", sample(pick(summary, "steadId", "scene", "android_id", "isProxy", "http_agent",
                "isPhoneCallWithinFM", "deviceType", "version", "is_active", "last_fail_times"), 10));
        show("reply to Java", "f0100aa(" + d.replies.get(0)[0] + ", " + d.replies.get(0)[1] + ")");
        show("stored", "SITUATION_UP_TIME " + d.e643706(handle, APP_KEY, "SITUATION_UP_TIME")
                + ", SITUATION_ERROR_COUNT " + d.e643706(handle, APP_KEY, "SITUATION_ERROR_COUNT"));
    }

    private static void second(long handle) throws Exception {
        section("token in a fresh process");
        int before = records().size();
        long start = System.nanoTime();
        String token = d.e19e709(handle, APP_KEY, null);
        show("token", token + " from the store (" + millis(start) + "), server requests "
                + (records().size() == before ? "unchanged" : "GREW"));

        section("degrade token with the server out of reach");
        start = System.nanoTime();
        String degrade = d.e19e709(handle, APP_KEY, new String[] {
            "KEY_URL", DEAD_SERVER + "/udid/m1", "PRIVATE_CLEAR_TOKEN", "1", "KEY_MANAGER_ALGORITHM", "gm"});
        show("degrade token", degrade.length() + " characters (" + millis(start) + "): "
                + degrade.substring(0, Math.min(24, degrade.length())) + "..."
                + degrade.substring(degrade.indexOf('!')));
        Map<String, Object> decoded = decode("token", degrade);
        Map<String, Object> request = RefServer.object(decoded, "request");
        show("decoder", decoded.get("scheme") + " scheme, app key " + decoded.get("app_key") + ", signature "
                + (Boolean.TRUE.equals(decoded.get("sign_ok")) ? "good" : "BAD"));
        show("fingerprint", RefServer.object(request, "entries").size() + " entries: "
                + sample(RefServer.object(request, "entries"), 6));
        show("next call", "token " + d.e19e709(handle, APP_KEY, null) + " (the stored one is still valid)");

        section("scene export");
        String exported = d.e1fe8b6(handle, APP_KEY, new String[] {"order", "A-1001"}, "order-A-1001");
        show("exported", exported.length() + " base64 characters: " + exported.substring(0, 32) + "...");
        Map<String, Object> scene = decode("scene", exported, "--app-key", APP_KEY, "--extra", "order-A-1001");
        Map<String, Object> members = RefServer.object(scene, "members");
        show("deciphered", members.size() + " members: " + sample(pick(members, "steadId", "K3000",
                "user_order", "user_channel", "timestamp", "K56", "K18", "K8"), 8));
    }

    // ---- helpers ----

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

    private static void section(String title) {
        System.out.println("-- " + title);
    }

    private static void show(String label, String text) {
        System.out.printf("  %-18s %s%n", label, text);
        System.out.flush();
    }

    private static String millis(long startNanos) {
        return String.format("%.2f ms", (System.nanoTime() - startNanos) / 1e6);
    }

    private interface Condition {
        boolean holds();
    }

    private static void waitFor(Condition condition, long millis) throws InterruptedException {
        long deadline = System.nanoTime() + millis * 1_000_000L;
        while (!condition.holds() && System.nanoTime() < deadline) {
            Thread.sleep(10);
        }
    }

    /** The first n members as "name=value", long values cut. */
    private static String sample(Map<String, Object> map, int n) {
        StringBuilder out = new StringBuilder();
        int shown = 0;
        for (Map.Entry<String, Object> e : new TreeMap<>(map).entrySet()) {
            if (shown == n) {
                out.append(", ...");
                break;
            }
            String value = String.valueOf(e.getValue());
            if (value.length() > 40) {
                value = value.substring(0, 37) + "...";
            }
            out.append(shown++ == 0 ? "" : ", ").append(e.getKey()).append('=').append(value);
        }
        return out.toString();
    }

    private static Map<String, Object> pick(Map<String, Object> map, String... keys) {
        Map<String, Object> out = new TreeMap<>();
        for (String key : keys) {
            if (map.containsKey(key)) {
                out.put(key, map.get(key));
            }
        }
        return out;
    }

    private static Map<String, Object> withoutFields(Map<String, Object> header) {
        Map<String, Object> out = new TreeMap<>(header);
        out.remove("fields");
        return out;
    }

    @SuppressWarnings("unchecked")
    private static List<Map<String, Object>> records() throws IOException {
        HttpURLConnection connection = (HttpURLConnection) new URL(server + "/__requests").openConnection();
        connection.setConnectTimeout(10000);
        connection.setReadTimeout(10000);
        String text;
        try (InputStream in = connection.getInputStream()) {
            text = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        connection.disconnect();
        return (List<Map<String, Object>>) (List<?>) new RefServer.Json(text).parse();
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> decode(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("/usr/bin/python3", "-B", decoder));
        command.addAll(List.of(args));
        Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        process.getOutputStream().close();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        process.waitFor(60, TimeUnit.SECONDS);
        return (Map<String, Object>) new RefServer.Json(out).parse();
    }
}
