package com.qz.risktest;

import com.qz.mobile.risk.a.d;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The server exchange (through risk_jvm_testlib) against the reference risk
 * server, posting through the host class's HttpURLConnection: the address and
 * query the server receives, and the result code for each kind of reply, for
 * both cipher schemes.
 *
 * The server runs as RefServer starts it (once per process, from RISK_PYTHON
 * and RISK_REFERENCE_SERVER, stopped when the JVM exits).
 */
public final class ExchangeSuite {
    private ExchangeSuite() {}

    private static final String PACKAGE = "com.example.exchange";
    private static final String APP_KEY = "exchange-key";
    private static final String TOKEN = "rt-exchange-suite-token";

    /** A cipher scheme by its "KEY_MANAGER_ALGORITHM" value (null: no option). */
    private static final class Scheme {
        final String name;
        final String algorithm;
        final boolean gm;
        final int signLength;

        Scheme(String name, String algorithm, boolean gm, int signLength) {
            this.name = name;
            this.algorithm = algorithm;
            this.gm = gm;
            this.signLength = signLength;
        }
    }

    private static final Scheme[] SCHEMES = {
        new Scheme("legacy", null, false, 32), new Scheme("gm", "gm", true, 64),
    };

    // ---- the reference server process (shared with the token suites) ----

    private static String base() throws IOException {
        return RefServer.base();
    }

    private static String request(String method, String path, String json) throws IOException {
        return RefServer.request(method, path, json);
    }

    private static void serverSettings(String json) throws IOException {
        RefServer.settings(json);
    }

    private static List<Map<String, Object>> records() throws IOException {
        return RefServer.records();
    }

    private static Map<String, Object> object(Map<String, Object> record, String key) {
        return RefServer.object(record, key);
    }

    /** The one record of the exchange just made. */
    private static Map<String, Object> onlyRecord(String what) throws IOException {
        List<Map<String, Object>> all = records();
        Check.equal(1, all.size(), what + ": requests the server saw");
        return all.get(0);
    }

    // ---- exchanges ----

    private static final class Result {
        final int code;
        final byte[] reply;

        Result(Object[] raw) {
            Check.isTrue(raw != null && raw.length == 2, "exchange result");
            code = (Integer) raw[0];
            reply = (byte[]) raw[1];
        }
    }

    private static Result exchange(String appKey, String packageName, String url, Scheme scheme, byte[] body,
            boolean onNativeThread) {
        // An empty address would resolve to the default host, off this machine.
        Check.isTrue(url.startsWith("http://127.0.0.1:"), "exchanges stay on the loopback address: " + url);
        return new Result(
                NativeProbe.exchange(appKey, packageName, url, scheme.algorithm, body, onNativeThread));
    }

    /** A token request of APP_KEY and PACKAGE exchanged with the server at url. */
    private static Result exchangeToken(String url, Scheme scheme, boolean onNativeThread) {
        return exchange(APP_KEY, PACKAGE, url, scheme, tokenRequest(APP_KEY, PACKAGE), onNativeThread);
    }

    private static byte[] tokenRequest(String appKey, String packageName) {
        return NativeProbe.tokenRequest(appKey, packageName, new String[] {
            "K1131", "first value", "K2", "v\u00e9rifi\u00e9", "user_name", "a=b&c",
        });
    }

    private static void checkToken(Result result, String what) {
        Check.equal(0, result.code, what + " code");
        Check.equal(TOKEN, NativeProbe.tokenOfReply(result.reply), what + " token of the reply");
    }

    private static String version() {
        String version = NativeProbe.versionText();
        Check.isTrue(version.matches("[A-Za-z0-9._~-]+"), "version text needs no encoding: " + version);
        return version;
    }

    // ---- cases ----

    @Case
    public static void tokenExchangeSignsQueryAndCarriesRequest() throws IOException {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        for (Scheme scheme : SCHEMES) {
            String what = scheme.name;
            serverSettings("{\"token\": \"" + TOKEN + "\"}");
            checkToken(exchangeToken(base() + "/udid/m1", scheme, false), what);

            Map<String, Object> record = onlyRecord(what);
            Check.equal("/udid/m1", record.get("path"), what + " path");
            Check.equal("token", record.get("type"), what + " request type");
            Check.equal(scheme.name, record.get("scheme"), what + " scheme the server chose");
            Check.equal(true, record.get("sign_ok"), what + " signature");
            Check.equal(true, record.get("decoded"), what + " decoded");
            List<Object> order = new ArrayList<>(Arrays.asList("sign", "appKey", "app", "version"));
            if (scheme.gm) {
                order.add("alg");
            }
            Check.equal(order, record.get("query_order"), what + " parameters in order");

            Map<String, Object> query = object(record, "query");
            String sign = (String) query.get("sign");
            Check.isTrue(sign.matches("[0-9a-f]{" + scheme.signLength + "}"),
                    what + " signature form: " + sign);
            String raw = "sign=" + sign + "&appKey=" + APP_KEY + "&app=" + PACKAGE + "&version=" + version()
                    + (scheme.gm ? "&alg=gm" : "");
            Check.equal(raw, record.get("raw_query"), what + " query");
            Check.equal(1, d.posts.size(), what + " posts through the host");
            Check.equal(base() + "/udid/m1?" + raw, d.posts.get(0).url, what + " address handed to the host");

            Map<String, Object> entries = new LinkedHashMap<>();
            entries.put("K1131", "first value");
            entries.put("K2", "v\u00e9rifi\u00e9");
            entries.put("user_name", "a=b&c");
            Check.equal(entries, record.get("entries"), what + " entries");
            Map<String, Object> header = object(record, "header");
            Check.equal(APP_KEY, header.get("app_key"), what + " header app key");
            Check.equal(PACKAGE, header.get("package_name"), what + " header package");
            Check.equal(version(), header.get("sdk_version"), what + " header version");
            Check.equal(TOKEN, record.get("reply_token"), what + " token handed out");
        }
    }

    @Case
    public static void queryValuesAreUrlEncoded() throws IOException {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        // Unreserved characters as they are, space as "+", every other byte
        // (each byte of a UTF-8 sequence too) as "%" and two upper-case digits.
        String appKey = "Key 09-._~+/=&%\u00fc\u4e2d";
        String encodedKey = "Key+09-._~%2B%2F%3D%26%25%C3%BC%E4%B8%AD";
        String packageName = "com.example app/\u00e9";
        String encodedPackage = "com.example+app%2F%C3%A9";
        for (Scheme scheme : SCHEMES) {
            String what = scheme.name;
            serverSettings("{\"token\": \"" + TOKEN + "\"}");
            Result result = exchange(appKey, packageName, base() + "/udid/m1", scheme,
                    tokenRequest(appKey, packageName), false);
            // The server derives the cipher key and the signature from the
            // decoded key: a reply only comes back when both sides agree.
            checkToken(result, what);
            Map<String, Object> record = onlyRecord(what);
            Check.equal(true, record.get("sign_ok"), what + " signature");
            String sign = (String) object(record, "query").get("sign");
            String raw = "sign=" + sign + "&appKey=" + encodedKey + "&app=" + encodedPackage
                    + "&version=" + version() + (scheme.gm ? "&alg=gm" : "");
            Check.equal(raw, record.get("raw_query"), what + " query");
            Check.equal(appKey, object(record, "query").get("appKey"), what + " key as decoded");
            Check.equal(packageName, object(record, "query").get("app"), what + " package as decoded");
            Check.equal(appKey, object(record, "header").get("app_key"), what + " header app key");
        }
    }

    @Case
    public static void tokenAddressResolution() throws IOException {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        String[][] table = {
            // address value, path it reaches, address before the query
            {base(), "/udid/m1", base() + "/udid/m1"},
            {base() + "/", "/", base() + "/"},
            {base() + "/udid/m1", "/udid/m1", base() + "/udid/m1"},
            {base() + "/custom/m9", "/custom/m9", base() + "/custom/m9"},
        };
        for (Scheme scheme : SCHEMES) {
            for (String[] row : table) {
                String what = scheme.name + " " + row[0];
                serverSettings("{\"token\": \"" + TOKEN + "\"}");
                checkToken(exchangeToken(row[0], scheme, false), what);
                Check.equal(row[1], onlyRecord(what).get("path"), what + " path");
                String posted = d.posts.get(0).url;
                Check.isTrue(posted.startsWith(row[2] + "?sign="), what + " address: " + posted);
            }
        }
    }

    @Case
    public static void errorStatusWithValidBodyIsSuccess() throws IOException {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        for (Scheme scheme : SCHEMES) {
            String what = scheme.name;
            serverSettings("{\"http_status\": 500, \"token\": \"" + TOKEN + "\"}");
            checkToken(exchangeToken(base(), scheme, false), what);
            Map<String, Object> reply = object(onlyRecord(what), "reply");
            Check.equal(500L, reply.get("http_status"), what + " status answered");
        }
    }

    @Case
    public static void unusableReplies() throws IOException {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        Object[][] table = {
            // server settings, exchange code
            {"{\"mode\": \"empty\"}", -1002},
            {"{\"mode\": \"empty\", \"http_status\": 500}", -1002},
            {"{\"mode\": \"garbage\"}", -1002},
            {"{\"mode\": \"not_zip\"}", -1003},
            {"{\"mode\": \"not_zip\", \"http_status\": 404}", -1003},
            {"{\"mode\": \"huge_claim\"}", -1003},
            {"{\"mode\": \"drop\"}", -1001},
        };
        for (Scheme scheme : SCHEMES) {
            for (Object[] row : table) {
                String what = scheme.name + " " + row[0];
                serverSettings((String) row[0]);
                Result result = exchangeToken(base(), scheme, false);
                Check.equal(row[1], result.code, what + " code");
                Check.isNull(result.reply, what + " reply");
                Check.equal(1, d.posts.size(), what + " posts through the host");
                // HttpURLConnection may send a POST once more when the server
                // closes without answering; the server decoded each one.
                List<Map<String, Object>> all = records();
                Check.isTrue(!all.isEmpty(), what + " the server saw the request");
                for (Map<String, Object> record : all) {
                    Check.equal(true, record.get("sign_ok"), what + " signature");
                }
            }
        }
    }

    @Case
    public static void exchangeOnNativeThread() throws IOException {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        for (Scheme scheme : SCHEMES) {
            String what = scheme.name;
            serverSettings("{\"token\": \"" + TOKEN + "\"}");
            checkToken(exchangeToken(base(), scheme, true), what);
            Check.equal(true, onlyRecord(what).get("sign_ok"), what + " signature");
            serverSettings("{\"mode\": \"drop\"}");
            Check.equal(-1001, exchangeToken(base(), scheme, true).code, what + " no reply");
        }
    }
}
