package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.Predicate;

/**
 * The whole device fingerprint, end to end: a token request ("e19e709")
 * whose collection run goes through the real host bridge to a host class
 * that answers every host method the collectors call, posted to the
 * reference server, which decodes it. The server's decode must hold every
 * host key with its value and the keys each collector must yield on the
 * device, and no key that no collector writes.
 *
 * The device is the one the process runs on: a made-up device of
 * tests/collect/devices when the environment variable RISK_DEVICE names it
 * (the process then runs inside it, see tests/java/device_jvm.cc), or this
 * machine itself, where only the keys every Linux machine yields are
 * required. The system properties are the device's build.prop
 * (RISK_SYSTEM_PROPERTIES).
 */
public final class FingerprintSuite {
    private FingerprintSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    private static final String THIS_MACHINE = "this_machine";
    private static final long ALLOW_ALL = 1 | 2 | 4 | 8 | 16 | 32 | 64;
    private static final String VERSION = "v7_3_14r_df6398ec";

    // ---- the host ----

    /** Host methods whose text is a JSON object, with the string member each returns. */
    private static final String[][] JSON_METHODS = {
        {"f13a96a", "selenium: none"}, {"fb1b846", "Z\u00fcrich \u2013 \u6771\u4eac"},
        {"f1578e2", "android id 9774d56d682e549c"}, {"f50e08d", "imei list"}, {"fa507ea", "telephony"},
        {"f55da6d", "wifi ssid \"home\""}, {"fc801c1", "cell 460-00"}, {"fd1ba48", "adb off"},
        {"f9eb9cf", "ringer 2"}, {"f83f456", "battery 87%"}, {"f905e9d", "app 1.0"},
        {"f6e60da", "build strings"}, {"f525577", "Adreno (TM) 506"}, {"f723eb4", "memory 3.6 GB"},
        {"f9c88c1", "bluetooth on"}, {"f8ee83d", "1080x1920"}, {"ff0ff68", "192.168.1.23"},
        {"fb58283", "boot 1498156075"}, {"fc98f3d", "risk apps: none"}, {"f822f4e", "accessibility: none"},
    };
    /** Host methods whose text is one value, with the key it goes under. */
    private static final String[][] VALUE_METHODS = {
        {"f43b146", "K252"}, {"fd7fd33", "K70"}, {"f2cd759", "K71"}, {"f4bb4fd", "K72"},
        {"f7404f8", "K100"}, {"f562b64", "K120-md5"}, {"f0ea7a1", "K6"}, {"f47add0", "K7"},
        {"fe53547", "K1"}, {"f664d69", "K333"}, {"fef56a0", "K56"}, {"f4770a0", "K77"},
    };

    private static String hostKey(String method) {
        return "J_" + method;
    }

    private static String valueText(String method) {
        return method + " text";
    }

    /**
     * Every host method the collectors call answers: a JSON object with one
     * string member (kept), a number and an object member (skipped), or one
     * value.
     */
    private static void answerEveryHostMethod() {
        for (String[] m : JSON_METHODS) {
            d.texts.put(m[0], "{\"" + hostKey(m[0]) + "\": \"" + m[1].replace("\"", "\\\"") + "\", \"n_" + m[0]
                    + "\": 7, \"o_" + m[0] + "\": {\"a\": \"b\"}}");
        }
        for (String[] m : VALUE_METHODS) {
            d.texts.put(m[0], valueText(m[0]));
        }
    }

    // ---- the collectors and the keys they own ----

    private static Predicate<String> keys(String... names) {
        Set<String> set = new HashSet<>(Arrays.asList(names));
        return set::contains;
    }

    private static Predicate<String> numbered(int from, int to) {
        return key -> key.matches("K\\d+") && Integer.parseInt(key.substring(1)) >= from
                && Integer.parseInt(key.substring(1)) <= to;
    }

    /** Collector name and the keys it may write (host keys aside). */
    private static final Map<String, Predicate<String>> OWNERS = new LinkedHashMap<>();

    static {
        OWNERS.put("event_history", keys("K350", "K240").or(numbered(130, 136)));
        OWNERS.put("inject_frame", keys("K139"));
        OWNERS.put("device_ids", keys("K56", "K321", "K321-s", "K3211", "K3211-s"));
        OWNERS.put("device_ids_ext", keys("K1700"));
        OWNERS.put("wifi_info", keys("K621"));
        OWNERS.put("rom_info", keys("K142", "K143"));
        OWNERS.put("native_properties",
                keys("K137", "K138", "K253").or(numbered(301, 307)).or(numbered(1000, 1315)));
        OWNERS.put("hard_id_list", numbered(268, 288).or(numbered(290, 293)));
        OWNERS.put("cpu_info", numbered(30, 41));
        OWNERS.put("fonts_hash", keys("K60"));
        OWNERS.put("mem_info", keys("K69"));
        OWNERS.put("mac_from_native", keys("K76", "K1806", "K1800"));
        OWNERS.put("bt_info", keys("K84"));
        OWNERS.put("qz_risk_sdk_version", keys("K8"));
        OWNERS.put("uuid", keys("K58"));
        OWNERS.put("times_info", keys("K200", "K202", "K205"));
        OWNERS.put("collect_kernel_modules", keys("K200-1"));
        OWNERS.put("privacy_allow_list", keys("K0000"));
        OWNERS.put("the run", keys("K300").or(key -> key.startsWith("user_")));
        Set<String> valueKeys = new HashSet<>();
        for (String[] m : VALUE_METHODS) {
            valueKeys.add(m[1]);
        }
        OWNERS.put("host values", valueKeys::contains);
        Set<String> jsonKeys = new HashSet<>();
        for (String[] m : JSON_METHODS) {
            jsonKeys.add(hostKey(m[0]));
        }
        OWNERS.put("host JSON", jsonKeys::contains);
    }

    /**
     * Keys that only an allowed identifier (a privacy mask bit) yields: the
     * once-values, the telephony device id and its host JSON, the MAC
     * addresses and the gated properties.
     */
    private static final Set<String> IDENTIFIERS = new HashSet<>(Arrays.asList(
            "K56", "K77", "K1700", hostKey("f50e08d"), "K76", "K1806", "K1800",
            "K1155", "K1156", "K1157", "K1158", "K1159", "K1265", "K1266", "K1267", "K1268", "K1160", "K1091",
            "K1131", "K1042", "K1240", "K1270", "K1274", "K1275", "K1241", "K1219", "K1222", "K1223", "K1243",
            "K1262", "K1263", "K1264", "K1269", "K1271"));

    // ---- what each device must yield ----

    private static final String ANY = "*";
    /** "set:a,b" is a JSON array holding exactly these texts in any order. */
    private static final String SET = "set:";
    private static final String EVERY = "every device";

    /** {device, key, value}: value ANY for any value, null for an absent key. */
    private static final String[][] EXPECTED = {
        // -------------------------------------------------------- every device
        {EVERY, "K300", ANY}, {EVERY, "K0000", Long.toString(ALLOW_ALL)}, {EVERY, "K8", VERSION},
        {EVERY, "K58", ANY}, {EVERY, "K30", ANY}, {EVERY, "K41", ANY}, {EVERY, "K60", ANY}, {EVERY, "K69", ANY},
        {EVERY, "K200", ANY}, {EVERY, "K202", ANY}, {EVERY, "K205", ANY}, {EVERY, "K290", ANY},
        {EVERY, "K291", ANY}, {EVERY, "K292", ANY}, {EVERY, "K293", ANY},
        // The events raised before the request, one of each type.
        {EVERY, "K350", ANY}, {EVERY, "K130", ANY}, {EVERY, "K131", "6"}, {EVERY, "K132", "7"},
        {EVERY, "K133", "8"}, {EVERY, "K134", "9"}, {EVERY, "K135", "10"}, {EVERY, "K136", "11"},
        {EVERY, "K240", "12"}, {EVERY, "K139", ANY}, {EVERY, "K142", "1"}, {EVERY, "K3211", "true"},
        {EVERY, "K3211-s", "remote assist session"},
        {EVERY, "user_city", "Oslo"}, {EVERY, "user_empty", null}, {EVERY, "user_KEY_URL", null},
        {EVERY, "user_KEY_DELAY_MS_TIME", null}, {EVERY, "user_PRIVATE_NOTE", null},
        // "/dev/socket" is a directory wherever it exists.
        {EVERY, "K621", null},
        // ------------------------------------------------------------ x86 phone
        {"x86_phone", "K31", null}, {"x86_phone", "K33", null}, {"x86_phone", "K37", null},
        {"x86_phone", "K32", ANY}, {"x86_phone", "K36", "Intel(R) Atom(TM) CPU  Z3580  @ 1.33GHz\n"},
        {"x86_phone", "K38", "GenuineIntel\n"}, {"x86_phone", "K34", "2333000\n"}, {"x86_phone", "K35", "500000\n"},
        {"x86_phone", "K39", "1333000\n"}, {"x86_phone", "K40", "38000\n"}, {"x86_phone", "K41", "0-3\n"},
        {"x86_phone", "K268", "90014a4838473465011c9d7e4a20a900\n"}, {"x86_phone", "K271", "H8G4e\n"},
        {"x86_phone", "K273", "MMC\n"}, {"x86_phone", "K276", "10/2015\n"}, {"x86_phone", "K280", null},
        {"x86_phone", "K290", "4f0e7a0c-5a53-4c1b-9d4e-8b0f7a6e2c11\n"},
        {"x86_phone", "K303", "ASUS_Z00AD"}, {"x86_phone", "K1111", "ASUS_Z00AD"}, {"x86_phone", "K304", "asus"},
        {"x86_phone", "K1074", "23"}, {"x86_phone", "K253", "192.168.1.1"}, {"x86_phone", "K1041", "ok"},
        {"x86_phone", "K1131", "F4AZFG04D617"}, {"x86_phone", "K1091", "F4AZFG04D617"},
        {"x86_phone", "K1270", "352919070123456"}, {"x86_phone", "K1082", null},
        {"x86_phone", "K1700", "352919070123456"}, {"x86_phone", "K1800", "74:d0:2b:1c:aa:05"},
        {"x86_phone", "K205", "354211.47 1301822.63\n"}, {"x86_phone", "K84", null},
        {"x86_phone", "K200-1", null}, {"x86_phone", "K143", null}, {"x86_phone", "K321", null},
        // ------------------------------------------------------------ ARM phone
        {"arm_phone", "K31", "fp asimd evtstrm aes pmull sha1 sha2 crc32\n"},
        {"arm_phone", "K33", "Qualcomm Technologies, Inc MSM8953\n"},
        {"arm_phone", "K37", "AArch64 Processor rev 4 (aarch64)\n"}, {"arm_phone", "K32", null},
        {"arm_phone", "K36", null}, {"arm_phone", "K38", null}, {"arm_phone", "K34", "2016000\n"},
        {"arm_phone", "K40", "36\n"}, {"arm_phone", "K41", "0-7\n"},
        {"arm_phone", "K268", "150100524834364d42013e7e3a1c7c00\n"},
        {"arm_phone", "K280", "8953A-IAAAANAZA-10000000-0\n"}, {"arm_phone", "K283", "2231234567\n"},
        {"arm_phone", "K286", "MSM8953\n"}, {"arm_phone", "K303", "Redmi Note 4"},
        {"arm_phone", "K1117", "Xiaomi"}, {"arm_phone", "K1155", "861234031234567"},
        {"arm_phone", "K1276", "34:80:b3:5e:12:aa"}, {"arm_phone", "K253", "10.10.0.1"},
        {"arm_phone", "K84", "34:80:b3:5e:12:aa"}, {"arm_phone", "K321", "true"}, {"arm_phone", "K321-s", "scrcpy"},
        {"arm_phone", "K1700", "861234031234567"}, {"arm_phone", "K1800", "34:80:b3:5e:12:ab"},
        {"arm_phone", "K205", "912.04 6420.11\n"}, {"arm_phone", "K143", null}, {"arm_phone", "K200-1", null},
        // ----------------------------------------------------------- custom ROM
        {"custom_rom", "K31", "fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid asimdrdm"
                + " lrcpc dcpop asimddp\n"},
        {"custom_rom", "K33", "Qualcomm Technologies, Inc SM7150\n"}, {"custom_rom", "K37", null},
        {"custom_rom", "K34", "1804800\n"}, {"custom_rom", "K40", "31500\n"}, {"custom_rom", "K280", null},
        {"custom_rom", "K282", "SM7150\n"}, {"custom_rom", "K303", "Pixel 4a"}, {"custom_rom", "K137", "1"},
        {"custom_rom", "K1073", "userdebug"}, {"custom_rom", "K253", null},
        {"custom_rom", "K143", SET + "lineage"}, {"custom_rom", "K1700", null},
        {"custom_rom", "K1800", null}, {"custom_rom", "K321", null}, {"custom_rom", "K84", null},
        {"custom_rom", "K200-1", SET + "ftm5,heatmap,sec_touch,touch_offload,wlan"},
        {"custom_rom", "K205", "20511.82 151009.35\n"},
        // --------------------------------------------- this machine (Linux, x86)
        {THIS_MACHINE, "K32", ANY}, {THIS_MACHINE, "K36", ANY}, {THIS_MACHINE, "K38", ANY},
        {THIS_MACHINE, "K303", "ASUS_Z00AD"}, {THIS_MACHINE, "K1131", "F4AZFG04D617"},
        {THIS_MACHINE, "K1270", "352919070123456"}, {THIS_MACHINE, "K84", null},
        {THIS_MACHINE, "K200-1", null}, {THIS_MACHINE, "K143", null},
    };

    private static String device() {
        String device = System.getenv("RISK_DEVICE");
        return device == null || device.isEmpty() ? THIS_MACHINE : device;
    }

    /** The table's rows for this device, with the MAC rows of its network. */
    private static Map<String, String> expected() {
        String device = device();
        Map<String, String> out = new LinkedHashMap<>();
        List<String> absent = new ArrayList<>();
        for (String[] row : EXPECTED) {
            if (row[0].equals(EVERY) || row[0].equals(device)) {
                out.put(row[1], row[2]);
                if (row[2] == null) {
                    absent.add(row[1]);
                }
            }
        }
        if (!device.equals(THIS_MACHINE)) {
            // The device's own network: a made-up wlan0 when one could be made.
            String wlan0 = System.getenv("RISK_DEVICE_WLAN0");
            boolean made = wlan0 != null && !wlan0.isEmpty();
            out.put("K76", made ? SET + "wlan0-" + wlan0 : null);
            out.put("K1806", made ? wlan0 : null);
        } else if (!new File("/system/fonts").isDirectory()) {
            out.put("K60", "0");
        }
        for (String[] m : JSON_METHODS) {
            out.put(hostKey(m[0]), m[1]);
            out.put("n_" + m[0], null);
            out.put("o_" + m[0], null);
        }
        for (String[] m : VALUE_METHODS) {
            out.put(m[1], valueText(m[0]));
        }
        return out;
    }

    // ---- one request ----

    private static long handle;

    private static synchronized long sdk() {
        if (handle == 0) {
            Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
            handle = d.e30eee1(app);
            Check.isTrue(handle != 0, "e30eee1 gives a handle");
        }
        return handle;
    }

    private static boolean eventsRaised;

    /**
     * One event of each type, in the list before the first request is made
     * (the list keeps one entry per type and code for the process).
     */
    private static synchronized void raiseOneEventOfEachType(long h, String appKey) throws Exception {
        if (eventsRaised) {
            return;
        }
        eventsRaised = true;
        d.e14f7fc(h, appKey, null);  // the app exists, so events are handed to it
        d.e9cb1c6(h);
        String[][] events = {
            {"1", "17", "debugger attached"}, {"2", "4", "odd environment"}, {"3", "12", "emulator property"},
            {"4", "1", "janus flaw"}, {"5", "38", "instrumentation agent"}, {"6", "2", "dex dumper"},
            {"7", "1", "second instance"}, {"8", "1", "su binary"}, {"9", "1", "virtual app container"},
            {"1000", "3", "remote assist session"},
        };
        List<String> handed = new ArrayList<>();
        for (String[] e : events) {
            d.e513ceb(Integer.parseInt(e[0]), Integer.parseInt(e[1]), e[2]);
            handed.add(appKey + "/" + e[0] + "/" + e[1] + "/" + e[2]);
        }
        Fixtures.awaitHostEvents(handed.toArray(new String[0]));
    }

    /** The server's record of one token request with the given mask. */
    private static Map<String, Object> requestAtTheServer(String appKey, long mask) throws Exception {
        return requestAtTheServer(appKey, mask, () -> {});
    }

    /** The same, with the host's answers changed by hostSetup first. */
    private static Map<String, Object> requestAtTheServer(String appKey, long mask, Runnable hostSetup)
            throws Exception {
        RefServer.settings("{\"token\": \"rt-" + appKey + "\"}");
        answerEveryHostMethod();
        hostSetup.run();
        long h = sdk();
        d.e63ee40(mask);
        raiseOneEventOfEachType(h, appKey);
        d.calls.clear();
        String token = d.e19e709(h, appKey, new String[] {
            "KEY_URL", RefServer.base() + "/udid/m1", "KEY_DELAY_MS_TIME", "30000",
            "city", "Oslo", "empty", "", "PRIVATE_NOTE", "not copied"});
        Check.equal("rt-" + appKey, token, "token from the server");
        List<Map<String, Object>> records = RefServer.records();
        Check.equal(1, records.size(), "requests at the server");
        Map<String, Object> record = records.get(0);
        for (String step : new String[] {"deciphered", "unzipped", "sign_ok", "decoded"}) {
            Check.equal(Boolean.TRUE, record.get(step), "the server's decode: " + step + " (" + record.get("error") + ")");
        }
        Check.equal("token", record.get("type"), "request type");
        return record;
    }

    /** The decoded entries, checked to be one entry per key, in key order, none empty. */
    @SuppressWarnings("unchecked")
    private static Map<String, Object> entriesOf(Map<String, Object> record) {
        Map<String, Object> entries = RefServer.object(record, "entries");
        List<Object> order = (List<Object>) record.get("entry_keys");
        List<String> sorted = new ArrayList<>(new TreeSet<>(entries.keySet()));
        List<String> sent = new ArrayList<>();
        for (Object key : order) {
            sent.add((String) key);
        }
        // Byte order and UTF-16 order agree for these ASCII keys.
        Check.equal(sorted, sent, "entry keys as sent: each once, in ascending order");
        for (Map.Entry<String, Object> e : entries.entrySet()) {
            Check.isTrue(!"".equals(e.getValue()) && !"null".equals(e.getValue()),
                    "entry " + e.getKey() + " = <" + Check.show(e.getValue()) + ">");
        }
        return entries;
    }

    private static String ownerOf(String key) {
        for (Map.Entry<String, Predicate<String>> owner : OWNERS.entrySet()) {
            if (owner.getValue().test(key)) {
                return owner.getKey();
            }
        }
        return null;
    }

    /**
     * Values of the device's build.prop, each as the property service holds
     * it: cut to 91 bytes (PROP_VALUE_MAX - 1) like every value read without
     * the long-value callback.
     */
    private static Set<String> propertyValues() throws IOException {
        String path = System.getenv("RISK_SYSTEM_PROPERTIES");
        Check.isTrue(path != null, "RISK_SYSTEM_PROPERTIES names the device's properties");
        Set<String> values = new HashSet<>();
        for (String line : Files.readAllLines(new File(path).toPath(), StandardCharsets.UTF_8)) {
            int eq = line.indexOf('=');
            if (!line.startsWith("#") && eq > 0) {
                byte[] value = line.substring(eq + 1).trim().getBytes(StandardCharsets.UTF_8);
                values.add(new String(value, 0, Math.min(value.length, 91), StandardCharsets.UTF_8));
            }
        }
        return values;
    }

    private static void checkValue(String what, String key, String expected, Object actual) {
        if (expected == null) {
            Check.isNull(actual, what + ": " + key + " is absent");
        } else if (expected.equals(ANY)) {
            Check.isTrue(actual instanceof String, what + ": " + key + " is present");
        } else if (expected.startsWith(SET)) {
            Check.isTrue(actual instanceof String, what + ": " + key + " is present");
            Set<Object> items = new TreeSet<>();
            Object parsed = new RefServer.Json((String) actual).parse();
            Check.isTrue(parsed instanceof List, what + ": " + key + " is a JSON array: " + actual);
            items.addAll((List<?>) parsed);
            Check.equal(new TreeSet<Object>(Arrays.asList(expected.substring(SET.length()).split(","))), items,
                    what + ": " + key + " = " + actual);
        } else {
            Check.equal(expected, actual, what + ": " + key);
        }
    }

    /**
     * With every identifier allowed: every host key with its value, every
     * key the device must yield, no key that no collector writes; the
     * property values are the device's.
     */
    @Case
    public static void wholeFingerprintAtTheServer() throws Exception {
        String what = device();
        Map<String, Object> record = requestAtTheServer("fingerprint", ALLOW_ALL);
        Map<String, Object> entries = entriesOf(record);
        Map<String, String> expected = expected();
        for (Map.Entry<String, String> row : expected.entrySet()) {
            checkValue(what, row.getKey(), row.getValue(), entries.get(row.getKey()));
        }
        Set<String> stray = new TreeSet<>();
        Set<String> propertyValues = propertyValues();
        for (Map.Entry<String, Object> e : entries.entrySet()) {
            String owner = ownerOf(e.getKey());
            if (owner == null) {
                stray.add(e.getKey());
            } else if (owner.equals("native_properties")) {
                Check.isTrue(propertyValues.contains(e.getValue()),
                        what + ": " + e.getKey() + " = <" + e.getValue() + "> is a value of the device's properties");
            }
        }
        Check.isTrue(stray.isEmpty(), what + ": keys that no collector writes: " + stray);
        Check.isTrue(((String) entries.get("K58")).matches(
                "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"), "K58 " + entries.get("K58"));
        Check.isTrue(Arrays.asList(((String) entries.get("K130")).split("\\|")).contains("12"),
                "K130 holds the emulator code: " + entries.get("K130"));
        Check.isTrue(Arrays.asList(((String) entries.get("K139")).split("\\|")).contains("dbi_agent")
                && Arrays.asList(((String) entries.get("K139")).split("\\|")).contains("dex_dumper"),
                "K139 names the tools: " + entries.get("K139"));
        Check.isTrue(((String) entries.get("K350")).contains("\"msg\": \"instrumentation agent\""),
                "K350 lists the events: " + Check.show(entries.get("K350")));
        Check.isTrue(new RefServer.Json((String) entries.get("K69")).parse() instanceof List, "K69 is a JSON array");
        if (!what.equals(THIS_MACHINE)) {
            Check.isTrue(!"0".equals(entries.get("K60")), what + ": K60 hashes the device's fonts");
        }
        // Every host method the collectors call was reached through the bridge.
        Set<String> called = new HashSet<>(d.calls);
        for (String[] m : JSON_METHODS) {
            Check.isTrue(called.contains(m[0]), what + ": host method " + m[0] + " called");
        }
        for (String[] m : VALUE_METHODS) {
            // The once-values may have been fetched by an earlier case of the
            // process; their keys above carry the host's text either way.
            if (!m[1].equals("K56") && !m[1].equals("K77")) {
                Check.isTrue(called.contains(m[0]), what + ": host method " + m[0] + " called");
            }
        }
        System.out.println(what + ": " + entries.size() + " entries at the server, " + expected.size()
                + " table rows");
    }

    /**
     * With the mask 0: no identifier key (and no host call for one), every
     * other key the device must yield still there.
     */
    @Case
    public static void noIdentifierWithMaskZero() throws Exception {
        String what = device() + ", mask 0";
        Map<String, Object> entries = entriesOf(requestAtTheServer("no-identifiers", 0));
        for (Map.Entry<String, String> row : expected().entrySet()) {
            String key = row.getKey();
            if (IDENTIFIERS.contains(key)) {
                Check.isNull(entries.get(key), what + ": identifier " + key + " is absent");
            } else if (key.equals("K0000")) {
                Check.equal("0", entries.get(key), what + ": K0000");
            } else {
                checkValue(what, key, row.getValue(), entries.get(key));
            }
        }
        for (String key : entries.keySet()) {
            Check.isTrue(!IDENTIFIERS.contains(key), what + ": identifier " + key + " is absent");
        }
        for (String method : new String[] {"fef56a0", "f4770a0", "f50e08d"}) {
            Check.isTrue(!d.calls.contains(method), what + ": no call of " + method);
        }
    }

    /**
     * Host methods that throw, return null, return 1 MB of text, invalid
     * JSON, JSON nested 10,000 deep or members that are no strings: the run
     * completes through the real bridge, the server decodes the request with
     * "K300", the 1 MB values whole, nothing of the failed or unusable
     * answers and every other host key. (The once-values are left alone: a
     * failed first call would be kept for the process.)
     */
    @Case
    public static void hostileHostTextsStillCompleteTheRun() throws Exception {
        String megabyte = "m".repeat(1 << 20);
        String[] throwing = {"f9eb9cf", "f7404f8", "f83f456"};
        String[] nulls = {"f905e9d", "f0ea7a1", "f6e60da"};
        Map<String, Object> entries = entriesOf(requestAtTheServer("hostile-host", ALLOW_ALL, () -> {
            d.texts.put("f13a96a", "{\"" + hostKey("f13a96a") + "\": \"" + megabyte + "\"}");
            d.texts.put("fe53547", "a".repeat(1 << 20));
            d.texts.put("fb1b846", "{\"" + hostKey("fb1b846") + "\": not json");
            d.texts.put("f1578e2", "[".repeat(10000) + "]".repeat(10000));
            d.texts.put("fa507ea", ("{\"" + hostKey("fa507ea") + "\": ").repeat(10000) + "\"x\"" + "}".repeat(10000));
            d.texts.put("f55da6d", "{\"" + hostKey("f55da6d") + "\": 1, \"K902\": true, \"K903\": null,"
                    + " \"K904\": [\"x\"], \"K905\": {\"a\": \"b\"}}");
            d.texts.put("fc801c1", "null");
            d.texts.put("fd1ba48", "");
            d.throwing.addAll(Arrays.asList(throwing));
            d.returningNull.addAll(Arrays.asList(nulls));
        }));
        Check.isTrue(entries.containsKey("K300"), "K300 written");
        Check.equal(megabyte, entries.get(hostKey("f13a96a")), "1 MB member of host JSON");
        Check.equal(1 << 20, ((String) entries.get("K1")).length(), "1 MB host value under K1");
        List<String> gone = new ArrayList<>(Arrays.asList(hostKey("fb1b846"), hostKey("f1578e2"), hostKey("fa507ea"),
                hostKey("f55da6d"), "K902", "K903", "K904", "K905", hostKey("fc801c1"), hostKey("fd1ba48"),
                hostKey("f9eb9cf"), "K100", hostKey("f83f456"), hostKey("f905e9d"), "K6", hostKey("f6e60da")));
        for (String key : gone) {
            Check.isNull(entries.get(key), "no " + key + " from an unusable answer");
        }
        for (String[] m : JSON_METHODS) {
            if (!gone.contains(hostKey(m[0])) && !m[0].equals("f13a96a")) {
                Check.equal(m[1], entries.get(hostKey(m[0])), "the other host answers: " + m[0]);
            }
        }
        for (String method : throwing) {
            Check.isTrue(d.calls.contains(method), "throwing host method " + method + " was called");
        }
    }
}
