package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

/**
 * The situation natives "e5ba099" (schedule a report) and "e1fe8b6" (export
 * the scene) of the SDK library against the reference risk server: the
 * summary the server receives, the reply handed to the host's "f0100aa",
 * the exported record deciphered with the JDK's own AES and MD5, and
 * hostile arguments. Each case uses its own application key.
 */
public final class SituationSuite {
    private SituationSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    private static long handle;

    private static synchronized long sdk() {
        if (handle == 0) {
            Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
            handle = d.e30eee1(app);
            Check.isTrue(handle != 0, "e30eee1 gives a handle");
        }
        return handle;
    }

    /** Options that send both exchanges to the reference server (the situation address as scheme and host only). */
    private static String[] serverOptions(String... more) throws Exception {
        List<String> pairs = new ArrayList<>(List.of(
                "KEY_URL", RefServer.base() + "/udid/m1",
                "KEY_SITUATION_URL", RefServer.base(),
                "KEY_DELAY_MS_TIME", "30000"));
        pairs.addAll(List.of(more));
        return pairs.toArray(new String[0]);
    }

    /** The replies f0100aa received for an app key, in order. */
    private static List<String> repliesOf(String appKey) {
        List<String> out = new ArrayList<>();
        synchronized (d.replies) {
            for (String[] reply : d.replies) {
                if (reply[0].equals(appKey)) {
                    out.add(reply[1]);
                }
            }
        }
        return out;
    }

    private static List<Map<String, Object>> recordsOfType(String type) throws Exception {
        List<Map<String, Object>> out = new ArrayList<>();
        for (Map<String, Object> record : RefServer.records()) {
            if (type.equals(record.get("type"))) {
                out.add(record);
            }
        }
        return out;
    }

    @Case
    public static void aReportReachesTheServerAndItsReplyTheHost() throws Exception {
        RefServer.settings("{\"token\": \"rt-report\"}");
        long h = sdk();
        d.texts.put("fd7fd33", "proxy-on");
        d.texts.put("fbabaa8", "0");
        d.texts.put("fef56a0", "android-id-1");
        d.texts.put("fc98f3d", "{\"riskApp\": 1}");
        d.e63ee40(64);
        d.efa82dd(h, "report", "checkout");
        d.e5ba099(h, "report", serverOptions(), 0);
        Check.isTrue(Check.eventually(30000, () -> !repliesOf("report").isEmpty()), "a reply reached f0100aa");

        List<Map<String, Object>> reports = recordsOfType("situation");
        Check.equal(1, reports.size(), "situation reports the server received");
        Map<String, Object> report = reports.get(0);
        Check.equal("/udid/sa-m", report.get("path"), "situation path appended to the bare host");
        Check.equal(Boolean.TRUE, report.get("sign_ok"), "signature");
        Map<String, Object> summary = RefServer.object(report, "situation_json");
        Check.equal("rt-report", summary.get("steadId"), "the token fetched for the report");
        Check.equal("proxy-on", summary.get("isProxy"), "isProxy");
        Check.equal("true", summary.get("isCloudPhone"), "isCloudPhone from \"0\"");
        Check.equal("android-id-1", summary.get("android_id"), "android_id under mask bit 64");
        Check.isTrue(!summary.containsKey("macAddress"), "no macAddress without mask bit 16");
        Check.equal(1L, summary.get("riskApp"), "host object member keeps its type");
        Check.equal("checkout", summary.get("scene"), "scene");
        Check.equal("", summary.get("last_report_time"), "first report: no earlier time");
        Check.equal("true", summary.get("is_active"), "is_active");
        Check.equal("0", summary.get("os_type"), "os_type");
        Check.equal("{\"code\": 0, \"message\": \"ok\", \"seq\": " + report.get("seq") + "}",
                repliesOf("report").get(0), "the reply handed to the host");
        Check.equal("0", d.e643706(h, "report", "SITUATION_ERROR_COUNT"), "error count");
        Check.isTrue(!d.e643706(h, "report", "SITUATION_UP_TIME").isEmpty(), "report time stored");
    }

    @Case
    public static void anEmptyReplyReachesTheHostToo() throws Exception {
        RefServer.settings("{\"mode\": \"empty\"}");
        long h = sdk();
        for (int i = 1; i <= 2; i++) {
            d.e5ba099(h, "empty-reply", serverOptions(), 0);
            final int n = i;
            Check.isTrue(Check.eventually(30000, () -> repliesOf("empty-reply").size() == n), "reply " + i);
            Check.equal("", repliesOf("empty-reply").get(i - 1), "an empty reply");
            Check.equal(Integer.toString(i), d.e643706(h, "empty-reply", "SITUATION_ERROR_COUNT"), "failures in a row");
        }
    }

    @Case
    public static void hostileScheduleArguments() throws Exception {
        RefServer.settings("{}");
        long h = sdk();
        String[] huge = new String[100001];
        for (int i = 0; i < huge.length; i++) {
            huge[i] = "p" + i;
        }
        d.e5ba099(0, "hostile", serverOptions(), 0);
        d.e5ba099(0, null, null, -1L);
        d.e5ba099(h, "hostile", huge, Long.MAX_VALUE);
        d.e5ba099(h, "hostile", new String[] {"KEY_SITUATION_URL", null, "odd"}, Long.MAX_VALUE);
        d.e5ba099(h, null, null, Long.MAX_VALUE);
        Thread.sleep(500);
        Check.isTrue(repliesOf("hostile").isEmpty(), "a delay of 2^63-1 ms is never due");
        // A later schedule moves the deadline; the latest options win.
        d.e5ba099(h, "hostile", serverOptions(), 0);
        Check.isTrue(Check.eventually(30000, () -> repliesOf("hostile").size() == 1), "one report");
        Thread.sleep(300);
        Check.equal(1, repliesOf("hostile").size(), "reports for the schedules made while waiting");
    }

    @Case
    public static void aNegativeDelayIsDueAtOnce() throws Exception {
        RefServer.settings("{}");
        long h = sdk();
        long[] delays = {-1L, Long.MIN_VALUE};
        for (int i = 0; i < delays.length; i++) {
            final int n = i + 1;
            d.e5ba099(h, "negative", serverOptions(), delays[i]);
            Check.isTrue(Check.eventually(30000, () -> repliesOf("negative").size() == n),
                    "a report for the delay " + delays[i]);
        }
    }

    /** The scene text of an export, deciphered with the JDK's AES under md5hex(key + extra + key). */
    private static String decipherScene(String exported, String appKey, String extra) throws Exception {
        byte[] digest = MessageDigest.getInstance("MD5")
                .digest((appKey + extra + appKey).getBytes(StandardCharsets.UTF_8));
        StringBuilder hex = new StringBuilder();
        for (byte b : digest) {
            hex.append(String.format("%02x", b & 0xff));
        }
        Cipher cipher = Cipher.getInstance("AES/ECB/PKCS5Padding");
        cipher.init(Cipher.DECRYPT_MODE,
                new SecretKeySpec(hex.toString().getBytes(StandardCharsets.US_ASCII), "AES"));
        return new String(cipher.doFinal(Base64.getDecoder().decode(exported)), StandardCharsets.UTF_8);
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> parse(String json) {
        return (Map<String, Object>) new RefServer.Json(json).parse();
    }

    @Case
    public static void sceneExportsDecipherToTheSceneData() throws Exception {
        RefServer.settings("{\"token\": \"rt-scene\"}");
        long h = sdk();
        d.efa82dd(h, "scene", "payment");
        String[] pairs = serverOptions("color", "blue", "PRIVATE_Y", "1");
        String first = d.e1fe8b6(h, "scene", pairs, "extra-1");
        String second = d.e1fe8b6(h, "scene", pairs, "extra-2");
        Check.isTrue(!first.equals(second), "two extra texts, two ciphertexts");
        Map<String, Object> a = parse(decipherScene(first, "scene", "extra-1"));
        Map<String, Object> b = parse(decipherScene(second, "scene", "extra-2"));
        Check.equal("rt-scene", a.get("steadId"), "the token");
        Check.equal("payment", a.get("K3000"), "the scene");
        Check.equal("blue", a.get("user_color"), "user option");
        Check.isTrue(!a.containsKey("user_PRIVATE_Y") && !a.containsKey("user_KEY_URL"), "settings stay out");
        Check.equal("v7_3_14r_df6398ec", a.get("K8"), "version");
        // The back-end decoder reads both back.
        Map<String, Object> toolA = RefServer.object(Decoder.decode("scene", first, "--app-key", "scene",
                "--extra", "extra-1"), "members");
        Map<String, Object> toolB = RefServer.object(Decoder.decode("scene", second, "--app-key", "scene",
                "--extra", "extra-2"), "members");
        Check.equal(a, toolA, "decoder and JDK agree on the first export");
        Check.equal(b, toolB, "decoder and JDK agree on the second export");
        a.remove("timestamp");
        b.remove("timestamp");
        Check.equal(a, b, "the same scene data under both keys (but for its time stamp)");
    }

    /** App keys and extra texts above U+FFFF: the decoder keys the export as the library does. */
    @Case
    public static void sceneExportsWithU1F600DecodeWithTheDecoder() throws Exception {
        RefServer.settings("{\"token\": \"rt-scene\"}");
        long h = sdk();
        String[][] cases = {{"smile-\uD83D\uDE00", "extra"}, {"scene", "extra-\uD83D\uDE00"}};
        for (String[] c : cases) {
            String exported = d.e1fe8b6(h, c[0], serverOptions("color", "blue"), c[1]);
            Map<String, Object> members = RefServer.object(
                    Decoder.decode("scene", exported, "--app-key", c[0], "--extra", c[1]), "members");
            Check.equal("blue", members.get("user_color"), c[0] + " / " + c[1] + ": user option");
        }
    }

    @Case
    public static void hostileExportArguments() throws Exception {
        long h = sdk();
        String[] huge = new String[100001];
        for (int i = 0; i < huge.length; i++) {
            huge[i] = "q" + i;
        }
        Check.equal("", d.e1fe8b6(0, "k", null, "x"), "handle 0");
        d.e14f7fc(h, null, serverOptions());
        String[][] pairsTable = {null, {}, {"odd"}, {null, "v", "k", null}, huge};
        for (String[] pairs : pairsTable) {
            String exported = d.e1fe8b6(h, null, pairs, null);
            Map<String, Object> scene = parse(decipherScene(exported, "", ""));
            Check.equal("default", scene.get("K3000"), "scene of the empty key with "
                    + (pairs == null ? "null" : pairs.length + " pair elements"));
            if (pairs == huge) {
                Check.equal("q1", scene.get("user_q0"), "a user option of the huge call");
            }
        }
    }
}
