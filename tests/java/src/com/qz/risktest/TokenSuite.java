package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * The token natives "e19e709" and "ee29318" of the SDK library against the
 * reference risk server, which the host class's HTTP post reaches: single
 * flight under many Java threads, a server that fails at once, the caches
 * across calls and processes, and hostile arguments. Each case uses its own
 * application key, so the cases share only the SDK object of the process.
 */
public final class TokenSuite {
    private TokenSuite() {}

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

    private static String tokenUrl() throws IOException {
        return RefServer.base() + "/udid/m1";
    }

    /** Runs n callers of e19e709 at once; each waits at most limitOf(i) ms. */
    private static final class Callers {
        final String[] tokens;
        final long[] tookMs;
        final int[] limits;

        Callers(int n) {
            tokens = new String[n];
            tookMs = new long[n];
            limits = new int[n];
        }
    }

    private interface Limit {
        int of(int i);
    }

    private static Callers callTogether(String appKey, String url, int n, Limit limitOf) throws Exception {
        Callers out = new Callers(n);
        AtomicReferenceArray<String> tokens = new AtomicReferenceArray<>(n);
        CountDownLatch ready = new CountDownLatch(n);
        CountDownLatch go = new CountDownLatch(1);
        List<Thread> threads = new ArrayList<>();
        long h = sdk();
        for (int i = 0; i < n; i++) {
            final int index = i;
            out.limits[i] = limitOf.of(i);
            Thread thread = new Thread(() -> {
                ready.countDown();
                try {
                    go.await();
                } catch (InterruptedException e) {
                    return;
                }
                long start = System.nanoTime();
                tokens.set(index, d.e19e709(h, appKey, new String[] {
                    "KEY_URL", url, "KEY_DELAY_MS_TIME", Integer.toString(out.limits[index])}));
                out.tookMs[index] = (System.nanoTime() - start) / 1_000_000L;
            });
            thread.start();
            threads.add(thread);
        }
        ready.await();
        go.countDown();
        for (Thread thread : threads) {
            thread.join();
        }
        for (int i = 0; i < n; i++) {
            out.tokens[i] = tokens.get(i);
        }
        return out;
    }

    @Case
    public static void singleFlightAgainstAHeldBackServer() throws Exception {
        final int callers = 64;
        RefServer.settings("{\"delay_ms\": 8000, \"token\": \"rt-single-flight\"}");
        String log;
        Callers result;
        try (StderrTap tap = new StderrTap("single-flight")) {
            result = callTogether("single-flight", tokenUrl(), callers, i -> 200 + (i % 8) * 80);
            log = tap.text();
        }
        // The server records a request only once it answers: everybody came
        // back by their own limit while the one exchange was still held.
        Check.equal(0, RefServer.records().size(), "requests answered while the callers waited");
        for (int i = 0; i < callers; i++) {
            Check.equal("", result.tokens[i], "caller " + i + " gets the record from before the fetch");
            Check.isTrue(result.tookMs[i] >= result.limits[i],
                    "caller " + i + " waited " + result.tookMs[i] + " ms of its " + result.limits[i]);
        }
        Check.equal(callers - 1,
                StderrTap.countLines(log, "some other thread already here, we will wait here for result"),
                "callers that joined the running fetch");
        Check.equal(callers, StderrTap.countLines(log, "timeout !"), "callers that timed out");

        long h = sdk();
        String[] pairs = {"KEY_URL", tokenUrl(), "KEY_DELAY_MS_TIME", "1"};
        Check.isTrue(Check.eventually(30000, () -> "rt-single-flight".equals(d.e19e709(h, "single-flight", pairs))),
                "the worker's token is served once it has published");
        Check.equal(1, RefServer.records().size(), "exchanges with the server");
    }

    @Case
    public static void aServerFailingAtOnceReleasesEveryCaller() throws Exception {
        RefServer.settings("{\"mode\": \"empty\"}");
        String log;
        Callers result;
        try (StderrTap tap = new StderrTap("failing-server")) {
            result = callTogether("failing-server", tokenUrl(), 64, i -> 30000);
            log = tap.text();
        }
        for (int i = 0; i < result.tokens.length; i++) {
            String[] parts = result.tokens[i].split("!", -1);
            Check.isTrue(parts.length == 4 && parts[1].equals("failing-server")
                    && parts[3].equals("v7_3_14r_df6398ec"),
                    "caller " + i + " gets a degrade token: " + result.tokens[i]);
            Check.isTrue(result.tookMs[i] < 10000, "caller " + i + " waited " + result.tookMs[i]
                    + " ms for a fetch that had failed at once");
        }
        Check.equal(0, StderrTap.countLines(log, "timeout !"), "callers that waited out the limit");
    }

    @Case
    public static void servedFromMemoryWithoutTheServer() throws Exception {
        RefServer.settings("{\"token\": \"rt-memory\"}");
        long h = sdk();
        String[] pairs = {"KEY_URL", tokenUrl(), "KEY_DELAY_MS_TIME", "30000"};
        Check.equal("rt-memory", d.e19e709(h, "memory", pairs), "first call fetches");
        Check.equal("rt-memory", d.e19e709(h, "memory", pairs), "second call");
        Check.equal("rt-memory", d.e19e709(h, "memory", null), "without any option");
        Check.equal(1, RefServer.records().size(), "exchanges");
        Check.equal("rt-memory", d.e643706(h, "memory", "e150beba69983d909657d9003c0a4378"),
                "the stored token entry");
        // Both store files hold it, as the back-end decoder reads them.
        for (String file : new String[] {"cache/.cache_tmpXX.db", "databases/.android.db"}) {
            Map<String, Object> decoded = Decoder.decode("store",
                    new File(new File(Fixtures.workDir(), "data"), file).getAbsolutePath());
            Check.equal(Boolean.TRUE, decoded.get("digest_ok"), file + " digest");
            Map<String, Object> entries = RefServer.object(RefServer.object(decoded, "document"), Fixtures.PACKAGE);
            Check.equal("rt-memory", entries.get("memory:e150beba69983d909657d9003c0a4378"), file + " token entry");
        }
    }

    /**
     * Tokens in memory for two application keys called in turn, each through
     * the same String object, an equal one made anew and a literal; the
     * clear flag, from the call's options and from the app's, still fetches.
     */
    @Case
    public static void servedFromMemoryPerKeyWithTheClearFlag() throws Exception {
        long h = sdk();
        String[] fetch = {"KEY_URL", tokenUrl(), "KEY_DELAY_MS_TIME", "30000"};
        String keyA = "cached-a";
        String keyB = new String("cached-b".toCharArray());
        RefServer.settings("{\"token\": \"rt-cached-a\"}");
        Check.equal("rt-cached-a", d.e19e709(h, keyA, fetch), "key a fetches");
        RefServer.settings("{\"token\": \"rt-cached-b\"}");
        Check.equal("rt-cached-b", d.e19e709(h, keyB, fetch), "key b fetches");
        for (int round = 0; round < 3; round++) {
            Check.equal("rt-cached-a", d.e19e709(h, keyA, null), "key a, round " + round);
            Check.equal("rt-cached-b", d.e19e709(h, keyB, null), "key b, round " + round);
            Check.equal("rt-cached-a", d.e19e709(h, new String(keyA.toCharArray()), null),
                    "an equal String for key a, round " + round);
            Check.equal("rt-cached-b", d.e19e709(h, "cached-b", null), "the literal of key b, round " + round);
        }
        Check.equal(1, RefServer.records().size(), "exchanges since key b's fetch");

        RefServer.settings("{\"token\": \"rt-cleared-by-call\"}");
        String[] clear = {"KEY_URL", tokenUrl(), "KEY_DELAY_MS_TIME", "30000", "PRIVATE_CLEAR_TOKEN", "1"};
        Check.equal("rt-cleared-by-call", d.e19e709(h, keyA, clear), "the call's clear flag fetches");
        Check.equal("rt-cleared-by-call", d.e19e709(h, keyA, null), "then served from memory");
        Check.equal("rt-cached-b", d.e19e709(h, keyB, null), "key b keeps its token");

        RefServer.settings("{\"token\": \"rt-cleared-by-app\"}");
        d.e14f7fc(h, keyA, clear);
        Check.equal("rt-cleared-by-app", d.e19e709(h, keyA, null), "the app's clear flag fetches");
        RefServer.settings("{\"token\": \"rt-not-asked\"}");
        String[] unset = {"PRIVATE_CLEAR_TOKEN", ""};
        Check.equal("rt-cleared-by-app", d.e19e709(h, keyA, unset),
                "an empty flag of the call over the app's set one: served from memory");
        d.e14f7fc(h, keyA, null);
        Check.equal("rt-cleared-by-app", d.e19e709(h, keyA, null), "the app's flag taken away: from memory");
        Check.equal(0, RefServer.records().size(), "exchanges once the flags were off");
    }

    /** An app key above U+FFFF: the library keys and signs with its modified UTF-8, and so must the decoder. */
    @Case
    public static void degradeTokensOfAnAppKeyWithU1F600Decode() throws Exception {
        for (String alg : new String[] {"legacy", "gm"}) {
            String key = "smile-\uD83D\uDE00-" + alg;
            String token = d.ee29318(sdk(), key, new String[] {"KEY_MANAGER_ALGORITHM", alg, "colour", "blue"});
            Map<String, Object> decoded = Decoder.decode("token", "--", token);
            Check.equal(key, decoded.get("app_key"), alg + ": app key");
            Check.equal(Boolean.TRUE, decoded.get("sign_ok"), alg + ": signature");
            Check.equal("blue", RefServer.object(RefServer.object(decoded, "request"), "entries").get("user_colour"),
                    alg + ": user option");
        }
    }

    @Case
    public static void degradeTokensDecodeToTheRequestTheServerReceived() throws Exception {
        for (String alg : new String[] {"legacy", "gm"}) {
            // The server decodes and records the request, then answers with
            // an empty body: the fetch fails and degrades.
            RefServer.settings("{\"mode\": \"empty\"}");
            String[] pairs = {"KEY_URL", tokenUrl(), "KEY_DELAY_MS_TIME", "30000", "colour", "blue",
                "KEY_MANAGER_ALGORITHM", alg};
            String token = d.e19e709(sdk(), "decode-" + alg, pairs);
            List<Map<String, Object>> records = RefServer.records();
            Check.equal(1, records.size(), alg + ": requests");
            Map<String, Object> seen = records.get(0);
            Check.equal(Boolean.TRUE, seen.get("decoded"), alg + ": the server decoded the request");
            // "--": a URL-safe token may begin with "-", which is no option.
            Map<String, Object> decoded = Decoder.decode("token", "--", token);
            Check.equal(Boolean.TRUE, decoded.get("sign_ok"), alg + ": signature");
            Check.equal(alg, decoded.get("scheme"), alg + ": scheme");
            Check.equal("decode-" + alg, decoded.get("app_key"), alg + ": app key");
            Map<String, Object> request = RefServer.object(decoded, "request");
            for (String field : new String[] {"kind", "header", "entry_keys", "entries", "extras"}) {
                Check.equal(seen.get(field), request.get(field), alg + ": " + field);
            }
            Check.equal("blue", RefServer.object(request, "entries").get("user_colour"), alg + ": user option");
        }
    }

    /** First process: fetches a token and keeps it where the second process finds it. */
    @Case
    public static void storeForTheNextProcess() throws Exception {
        RefServer.settings("{\"token\": \"rt-next-process\"}");
        String token = d.e19e709(sdk(), "next-process",
                new String[] {"KEY_URL", tokenUrl(), "KEY_DELAY_MS_TIME", "30000"});
        Check.equal("rt-next-process", token, "fetched token");
        Files.write(new File(Fixtures.workDir(), "token.txt").toPath(), token.getBytes(StandardCharsets.UTF_8));
    }

    /** Second process: served from the store, with no server to ask. */
    @Case
    public static void servedFromTheStoreInANewProcess() throws Exception {
        String expected = new String(Files.readAllBytes(new File(Fixtures.workDir(), "token.txt").toPath()),
                StandardCharsets.UTF_8);
        // An address nobody answers: a fetch would give a degrade token.
        String token = d.e19e709(sdk(), "next-process",
                new String[] {"KEY_URL", "http://127.0.0.1:9/udid/m1", "KEY_DELAY_MS_TIME", "30000"});
        Check.equal(expected, token, "token of the earlier process");
        Check.isTrue(d.posts.isEmpty(), "no post was made");
    }

    @Case
    public static void degradeTokensOfTheNative() throws Exception {
        long h = sdk();
        int posts = d.posts.size();
        Object[][] table = {
            {"legacy", null, 4},
            {"gm", new String[] {"KEY_MANAGER_ALGORITHM", "gm"}, 5},
            {"odd pairs", new String[] {"KEY_MANAGER_ALGORITHM", "gm", "dangling"}, 5},
            {"app options are not used", new String[] {}, 4},
        };
        d.e14f7fc(h, "degrade", new String[] {"KEY_MANAGER_ALGORITHM", "gm"});
        for (Object[] row : table) {
            String what = (String) row[0];
            String token = d.ee29318(h, "degrade", (String[]) row[1]);
            String[] parts = token.split("!", -1);
            Check.equal(row[2], parts.length, what + ": parts of " + token);
            Check.equal("degrade", parts[1], what + ": app key");
            Check.isTrue(token.indexOf('+') < 0 && token.indexOf('/') < 0 && token.indexOf('=') < 0,
                    what + ": URL-safe " + token);
            Check.equal((int) row[2] == 5, token.endsWith("!gm"), what + ": gm marker");
        }
        Check.equal(posts, d.posts.size(), "posts made for degrade tokens");
    }

    @Case
    public static void hostileArguments() throws Exception {
        RefServer.settings("{\"token\": \"rt-hostile\"}");
        long h = sdk();
        String url = tokenUrl();
        String[] huge = new String[200001];
        for (int i = 0; i + 1 < huge.length; i += 2) {
            huge[i] = "opt" + i;
            huge[i + 1] = "v";
        }
        huge[200000] = "unpaired";
        Check.equal("", d.e19e709(0, "k", new String[] {"KEY_URL", url}), "e19e709 with handle 0");
        Check.equal("", d.ee29318(0, "k", null), "ee29318 with handle 0");
        Check.equal("", d.e19e709(0, null, huge), "e19e709 with handle 0 and huge pairs");

        String[] nulls = {null, "x", "KEY_URL", url, "KEY_DELAY_MS_TIME", null, "KEY_DELAY_MS_TIME", "30000"};
        Check.equal("rt-hostile", d.e19e709(h, null, nulls), "null key and null elements");
        Check.equal("rt-hostile", d.e19e709(h, null, null), "null key, then served from memory");
        String[] odd = {"KEY_URL", url, "KEY_DELAY_MS_TIME"};
        Check.equal("rt-hostile", d.e19e709(h, "", odd), "odd pairs: the same (empty) key");

        String[] hugeWithUrl = huge.clone();
        hugeWithUrl[0] = "KEY_URL";
        hugeWithUrl[1] = url;
        hugeWithUrl[2] = "KEY_DELAY_MS_TIME";
        hugeWithUrl[3] = "30000";
        Check.equal("rt-hostile", d.e19e709(h, "huge", hugeWithUrl), "huge pairs fetch");
        List<Map<String, Object>> records = RefServer.records();
        Map<String, Object> entries = RefServer.object(records.get(records.size() - 1), "entries");
        Check.equal("v", entries.get("user_opt4"), "a user option of the huge call reached the server");
        String degrade = d.ee29318(h, "huge", huge);
        Check.isTrue(degrade.startsWith(degrade.split("!")[0]) && degrade.split("!").length == 4,
                "degrade token of the huge call");
    }
}
