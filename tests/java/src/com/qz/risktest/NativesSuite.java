package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/** The seventeen natives of the SDK library in one process. */
public final class NativesSuite {
    private NativesSuite() {}

    private static long handle;

    static {
        Fixtures.loadLibrary();
    }

    /** The process's SDK, created on first use. */
    private static synchronized long sdk() {
        if (handle == 0) {
            Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
            handle = d.e30eee1(app);
            Check.isTrue(handle != 0, "first e30eee1 gives a handle");
        }
        return handle;
    }

    private static String repeat(String s, int n) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < n; i++) {
            out.append(s);
        }
        return out.toString();
    }

    @Case
    public static void properties() {
        Check.isNull(d.e3d202a("risk.test.missing"), "missing property");
        Check.equal("", d.e3d202a("risk.test.empty"), "empty property");
        Check.equal("hello", d.e3d202a("risk.test.value"), "property value");
        Check.isNull(d.e3d202a(null), "null name");
    }

    @Case
    public static void privacyMask() {
        long[] probes = {0, 1, 2, 0x10, 0x11, -1L, Long.MIN_VALUE};
        for (long bits : probes) {
            Check.isTrue(!d.ec77e8b(bits), "nothing allowed before a mask is set: " + bits);
        }
        d.e63ee40(0x11);
        Check.isTrue(d.ec77e8b(0x10), "0x10 under 0x11");
        Check.isTrue(!d.ec77e8b(0x2), "0x2 under 0x11");
        Check.isTrue(!d.ec77e8b(0), "0 under 0x11");
        Check.isTrue(d.ec77e8b(-1L), "all bits under 0x11");
        d.e63ee40(Long.MIN_VALUE);
        Check.isTrue(d.ec77e8b(Long.MIN_VALUE), "bit 63 is a bit like any other");
        Check.isTrue(!d.ec77e8b(0x10), "the mask is replaced, not merged");
        d.e63ee40(0);
        Check.isTrue(!d.ec77e8b(-1L), "mask 0 allows nothing");
    }

    @Case
    public static void createTwice() {
        long first = sdk();
        Application other = Fixtures.application("com.example.second", new File(Fixtures.workDir(), "other"));
        Check.equal(0L, d.e30eee1(other), "second e30eee1");
        Check.isTrue(other.calls.isEmpty(), "second context never captured");
        Check.isTrue(d.e922a9b(first, "k", ""), "the first handle keeps working");
    }

    @Case
    public static void textLength() {
        long h = sdk();
        Object[][] table = {
            {"", true},
            {null, true},
            {"a", false},
            {repeat("a", 40), false},
            {repeat("a", 41), true},
            {repeat("\u00e9", 20), false}, // 40 bytes
            {repeat("\u00e9", 21), true}, // 42 bytes
            {repeat("\u0000", 20), false}, // C0 80 each: 40 bytes
        };
        for (Object[] row : table) {
            String text = (String) row[0];
            Check.equal(row[1], d.e922a9b(h, "length-app", text), "e922a9b(" + Check.show(text) + ")");
        }
    }

    private static int deliveredTo(String appKey, int type) {
        synchronized (d.events) {
            return (int) d.events.stream().filter(e -> e.appKey.equals(appKey) && e.type == type).count();
        }
    }

    /**
     * A burst of 20,000 events from Java, far below the event queue's budget:
     * the one sent last reaches the host, and so does every one before it.
     */
    @Case
    public static void burstFromJavaKeepsItsLastEvent() throws Exception {
        long h = sdk();
        d.e14f7fc(h, "burst-app", null);
        d.e9cb1c6(h);
        final int burst = 20000;
        for (int i = 0; i < burst; i++) {
            d.e513ceb(2, i, "burst");
        }
        d.e513ceb(8, burst, "last of the burst");
        boolean all = Check.eventually(60000, () -> deliveredTo("burst-app", 8) == 1
                && deliveredTo("burst-app", 2) == burst);
        Check.isTrue(all, "burst delivered: " + deliveredTo("burst-app", 2) + " of " + burst
                + ", last " + deliveredTo("burst-app", 8));
    }

    @Case
    public static void eventsFromJava() throws InterruptedException {
        long h = sdk();
        d.e14f7fc(h, "events-app", null); // a context to receive them
        d.e9cb1c6(h);
        d.e513ceb(1000, 1, null);
        d.e513ceb(1000, 2, "state");
        d.e513ceb(-5, Integer.MIN_VALUE, "\uD83D\uDE00");
        d.e513ceb(2, 7, "");
        Fixtures.awaitHostEvents(
                "events-app/1000/1/", // a null message arrives as the empty text
                "events-app/1000/2/state",
                "events-app/-5/-2147483648/\uD83D\uDE00", // any type and code; the surrogate pair unchanged
                "events-app/2/7/");
    }

    /**
     * Every native that takes an application key creates the context of that
     * key on first use (a null key: the empty key); once delivery is on, each
     * of them receives the next event.
     */
    @Case
    public static void appKeysCreateTheirContexts() throws InterruptedException {
        long h = sdk();
        String[] pairs = Fixtures.pairs("KEY_DELAY_MS_TIME", "50");
        d.e1fe8b6(h, "ctx-e1fe8b6", pairs, "extra");
        d.ee29318(h, "ctx-ee29318", pairs);
        d.e19e709(h, "ctx-e19e709", pairs);
        d.e643706(h, "ctx-e643706", "name");
        d.e14f7fc(h, "ctx-e14f7fc", pairs);
        d.e922a9b(h, "ctx-e922a9b", "text");
        d.e5ba099(h, "ctx-e5ba099", pairs, Long.MAX_VALUE);
        d.efa82dd(h, "ctx-efa82dd", "scene");
        d.e2d0e2f(h, "ctx-e2d0e2f", "name", "");
        d.e643706(h, null, "name");
        d.e9cb1c6(h);
        d.e513ceb(2, 41, "to every context");
        String event = "/2/41/to every context";
        Fixtures.awaitHostEvents("ctx-e1fe8b6" + event, "ctx-ee29318" + event, "ctx-e19e709" + event,
                "ctx-e643706" + event, "ctx-e14f7fc" + event, "ctx-e922a9b" + event, "ctx-e5ba099" + event,
                "ctx-efa82dd" + event, "ctx-e2d0e2f" + event, event);
    }

    @Case
    public static void optionsAndAppKeys() {
        long h = sdk();
        d.e14f7fc(h, "options-app", Fixtures.pairs("KEY_DELAY_MS_TIME", "100", "user", "u"));
        d.e14f7fc(h, "options-app", null);
        d.e14f7fc(h, null, Fixtures.pairs("a", "1", "b"));
        Check.equal("", d.e643706(h, null, "never-stored"), "null key: the context of the empty key");
        Check.equal("", d.e643706(h, "options-app", "never-stored"), "never stored");
    }

    /**
     * Token acquisition and situation reporting are not part of this build:
     * the core has no token, no degrade token and no scene record to give,
     * and the natives hand each over as the empty string (never null). A
     * report schedule is accepted and makes no host call on the caller's
     * thread.
     */
    @Case
    public static void coreOperationsAnswer() {
        long h = sdk();
        String[] pairs = Fixtures.pairs("KEY_DELAY_MS_TIME", "50");
        // No server answers here (the host's post fails): a token request
        // degrades, with or without pairs.
        Fixtures.checkDegradeToken(d.e19e709(h, "token-app", pairs), "token-app", "token text");
        Fixtures.checkDegradeToken(d.e19e709(h, "token-app", null), "token-app",
                "token text without pairs");
        Fixtures.checkDegradeToken(d.ee29318(h, "token-app", pairs), "token-app", "degrade token text");
        String scene = d.e1fe8b6(h, "token-app", pairs, "extra");
        Check.isTrue(!scene.isEmpty(), "scene data text");
        String bare = d.e1fe8b6(h, "token-app", null, null);
        Check.isTrue(!bare.isEmpty(), "scene data text without pairs or extra");
        Check.isTrue(!bare.equals(scene), "scene texts of two extra texts differ");
        int before = reportCalls();
        d.e5ba099(h, "token-app", pairs, 0);
        d.e5ba099(h, "token-app", null, -1L);
        Check.equal(before, reportCalls(), "posts and replies made during the schedule calls");
    }

    private static int reportCalls() {
        synchronized (d.calls) {
            return (int) d.calls.stream().filter(m -> m.equals("fc7ec8a") || m.equals("f0100aa")).count();
        }
    }
}
