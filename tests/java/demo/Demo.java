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
import java.util.Comparator;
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
        // A few of the values only the Java layer has, as an app's Java layer
        // would hand them over (a JSON object, or one value).
        d.texts.put("f0ea7a1", PACKAGE);
        d.texts.put("f47add0", "5d41402abc4b2a76b9719d911017c592");
        d.texts.put("f8ee83d", "{\"screen\": \"1080x2340 @ 440 dpi\"}");
        d.texts.put("f83f456", "{\"battery\": \"87%, charging\"}");
        d.texts.put("f9eb9cf", "{\"audio\": \"ringer normal, volume 5/15\"}");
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
        show("client header", sample(withoutFields(RefServer.object(request, "header")), 9));

        start = System.nanoTime();
        String again = d.e19e709(handle, APP_KEY, null);
        show("next call", (again.equals(token) ? "same token" : "OTHER token " + again) + " in " + millis(start)
                + ", server requests still " + records().size());
        fingerprintTable(entries);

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
        // "--": a URL-safe token may begin with "-".
        Map<String, Object> decoded = decode("token", "--", degrade);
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

    // ---- the fingerprint as a table ----

    /** Groups of the fingerprint's keys, in the order shown. */
    private static final String[] GROUPS = {"device", "hardware", "identity", "network", "risk", "from Java", "run"};

    /** Short labels of the keys a new reader meets first. */
    private static final Map<String, String> LABELS = new TreeMap<>();

    static {
        String[] pairs = {
            "K0000", "privacy mask", "K1", "app list", "K100", "user agent", "K1062", "build fingerprint",
            "K1074", "API level", "K1086", "API level", "K1111", "model", "K1112", "brand", "K1117", "manufacturer",
            "K1130", "hardware", "K130", "emulator codes", "K131", "inject seen", "K139", "tools seen",
            "K142", "modified system", "K200", "collected at", "K202", "booted at", "K205", "uptime",
            "K290", "boot id", "K291", "random uuid", "K292", "kernel", "K293", "kernel build", "K30", "processors",
            "K301", "hardware", "K303", "model", "K304", "manufacturer", "K32", "CPU flags", "K300", "run ms",
            "K350", "risk events", "K36", "CPU model", "K38", "CPU vendor", "K41", "CPUs present", "K56", "Android ID",
            "K58", "device UUID", "K6", "process", "K60", "fonts hash", "K69", "mounts", "K7", "signature md5",
            "K70", "proxy", "K76", "interfaces", "K77", "MAC list", "K8", "SDK version",
        };
        for (int i = 0; i < pairs.length; i += 2) {
            LABELS.put(pairs[i], pairs[i + 1]);
        }
    }

    private static int number(String key) {
        return key.matches("K\\d+") ? Integer.parseInt(key.substring(1)) : -1;
    }

    private static boolean in(int n, int from, int to) {
        return n >= from && n <= to;
    }

    /** The group a key is shown in. */
    private static String groupOf(String key) {
        int n = number(key);
        if (key.startsWith("user_") || n == 0 || n == 200 || n == 202 || n == 205 || n == 300) {
            return "run";
        }
        if (n == 137 || n == 138 || n == 253 || in(n, 301, 307) || in(n, 1000, 1315)) {
            return "device";
        }
        if (in(n, 30, 41) || n == 60 || n == 69 || in(n, 268, 293) || key.equals("K200-1")) {
            return "hardware";
        }
        if (n == 8 || n == 56 || n == 58 || n == 77 || n == 1700) {
            return "identity";
        }
        if (n == 76 || n == 84 || n == 621 || n == 1800 || n == 1806) {
            return "network";
        }
        if (in(n, 130, 136) || n == 139 || n == 142 || n == 143 || n == 240 || n == 350
                || key.startsWith("K321")) {
            return "risk";
        }
        return "from Java";
    }

    /** A value on one line: control characters shown as escapes, long values cut. */
    private static String shown(Object value, int width) {
        String text = String.valueOf(value).replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r");
        return text.length() <= width ? text : text.substring(0, width - 3) + "...";
    }

    /** The entries the server decoded, grouped, one labelled line each. */
    private static void fingerprintTable(Map<String, Object> entries) {
        section("the fingerprint as the server decoded it: " + entries.size() + " entries"
                + " (\\n: a line ending kept from the file, ...: value cut)");
        // "K" keys by number, then the others by name.
        Comparator<String> order = Comparator.comparingInt((String key) -> number(key) < 0 ? Integer.MAX_VALUE : number(key))
                .thenComparing(Comparator.naturalOrder());
        Map<String, Map<String, Object>> groups = new TreeMap<>();
        for (Map.Entry<String, Object> e : entries.entrySet()) {
            groups.computeIfAbsent(groupOf(e.getKey()), g -> new TreeMap<>(order)).put(e.getKey(), e.getValue());
        }
        for (String group : GROUPS) {
            Map<String, Object> members = groups.get(group);
            if (members == null) {
                continue;
            }
            String heading = group;
            for (Map.Entry<String, Object> e : members.entrySet()) {
                String label = LABELS.getOrDefault(e.getKey(), "");
                System.out.printf("  %-10s %-12s %-17s %s%n", heading, e.getKey(), label, shown(e.getValue(), 52));
                heading = "";
            }
        }
        System.out.flush();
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
