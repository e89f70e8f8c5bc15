package com.qz.risktest;

import com.qz.mobile.risk.a.d;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;

/** The host bridge's calls into the host class (through risk_jvm_testlib). */
public final class HostBridgeSuite {
    private HostBridgeSuite() {}

    private static void setUp() {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        d.reset();
    }

    private static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    /** A loopback server: /echo answers 201 with the body reversed, /missing 404. */
    private static HttpServer startServer() throws IOException {
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        server.createContext("/echo", exchange -> {
            byte[] body;
            try (InputStream in = exchange.getRequestBody()) {
                body = in.readAllBytes();
            }
            byte[] reply = new byte[body.length];
            for (int i = 0; i < body.length; i++) {
                reply[i] = body[body.length - 1 - i];
            }
            exchange.sendResponseHeaders(201, reply.length == 0 ? -1 : reply.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(reply);
            }
        });
        server.createContext("/missing", exchange -> {
            byte[] reply = utf8("no such path");
            exchange.sendResponseHeaders(404, reply.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(reply);
            }
        });
        server.start();
        return server;
    }

    private static String base(HttpServer server) {
        return "http://127.0.0.1:" + server.getAddress().getPort();
    }

    @Case
    public static void postThroughHttp() throws IOException {
        setUp();
        HttpServer server = startServer();
        try {
            byte[] body = {0, 1, 2, (byte) 0xFF, 0};
            Object[] reply = NativeProbe.post(base(server) + "/echo", body);
            Check.equal(201, reply[0], "status");
            Check.equalBytes(new byte[] {0, (byte) 0xFF, 2, 1, 0}, (byte[]) reply[1], "body");
            Check.equalBytes(body, d.posts.get(0).body, "bytes handed to the host");

            reply = NativeProbe.post(base(server) + "/missing", new byte[0]);
            Check.equal(404, reply[0], "error status");
            Check.equalBytes(utf8("no such path"), (byte[]) reply[1], "error body");
        } finally {
            server.stop(0);
        }
        // Nobody listens there any more: no reply at all.
        Check.isNull(NativeProbe.post(base(server) + "/echo", new byte[] {1}), "connection refused");
    }

    @Case
    public static void postWithUnusableReplies() {
        setUp();
        byte[] data = {9, 8, 0, 7};
        Object[][] table = {
            // canned reply of the host, expected status, expected body
            {new Object[] {Integer.valueOf(200), data}, 200, data},
            {new Object[] {Long.valueOf(302), data}, 302, data},
            {new Object[] {"not a number", data}, -1, data},
            {new Object[] {null, data}, -1, data},
            {new Object[] {Integer.valueOf(5)}, 5, new byte[0]},
            {new Object[] {}, -1, new byte[0]},
            {new Object[] {Integer.valueOf(7), "not bytes"}, 7, new byte[0]},
            {new Object[] {Integer.valueOf(7), null}, 7, new byte[0]},
            {new Object[] {Integer.valueOf(7), new int[] {1, 2}}, 7, new byte[0]},
        };
        for (Object[] row : table) {
            d.postReply = (Object[]) row[0];
            Object[] reply = NativeProbe.post("http://127.0.0.1:9/x", new byte[] {1});
            String what = "reply " + java.util.Arrays.deepToString((Object[]) row[0]);
            Check.equal(row[1], reply[0], what + " status");
            Check.equalBytes((byte[]) row[2], (byte[]) reply[1], what + " body");
        }
    }

    /** A reply body larger than any archive the library accepts is not copied. */
    @Case
    public static void postWithOversizedBody() {
        setUp();
        final int limit = (32 << 20) + (1 << 20);
        d.postReply = new Object[] {Integer.valueOf(200), new byte[limit]};
        Object[] reply = NativeProbe.post("http://127.0.0.1:9/x", new byte[] {1});
        Check.equal(200, reply[0], "status at the limit");
        Check.equal(limit, ((byte[]) reply[1]).length, "body at the limit is kept");
        d.postReply = new Object[] {Integer.valueOf(200), new byte[limit + 1]};
        reply = NativeProbe.post("http://127.0.0.1:9/x", new byte[] {1});
        Check.equal(200, reply[0], "status above the limit");
        Check.equal(0, ((byte[]) reply[1]).length, "body above the limit counts as empty");
        d.postReply = null;
    }

    @Case
    public static void postWithoutReply() {
        setUp();
        d.returningNull.add("fc7ec8a");
        Check.isNull(NativeProbe.post("http://127.0.0.1:9/x", new byte[] {1}), "null array");
        d.returningNull.clear();
        d.throwing.add("fc7ec8a");
        Check.isNull(NativeProbe.post("http://127.0.0.1:9/x", new byte[] {1}), "host threw");
        Check.equal(2, d.calls.size(), "both calls reached the host");
    }

    @Case
    public static void eventsAndReplies() {
        setUp();
        NativeProbe.notifyEvent("app-1", 5, 6, "a message \u00e9");
        NativeProbe.notifyEvent("", 1000, -1, "");
        Check.equal("app-1/5/6/a message \u00e9", d.events.get(0).toString(), "event with message");
        Check.equal("/1000/-1/", d.events.get(1).toString(), "empty texts stay empty, not null");
        NativeProbe.situationReply("app-2", "{\"ok\": 1}");
        Check.equal("app-2", d.replies.get(0)[0], "reply key");
        Check.equal("{\"ok\": 1}", d.replies.get(0)[1], "reply text");

        d.throwAll = true;
        NativeProbe.notifyEvent("app-1", 1, 1, "lost");
        NativeProbe.situationReply("app-1", "lost");
        Check.equal(2, d.events.size(), "a throwing host records nothing");
    }

    @Case
    public static void numbersAndTexts() {
        setUp();
        d.hostNumber = -7;
        Check.equal(-7, NativeProbe.hostNumber(), "host number");
        d.texts.put("f54d3eb", "host text");
        Check.equal("host text", NativeProbe.hostString("f54d3eb"), "f54d3eb");
        for (String getter : d.TEXT_GETTERS) {
            d.texts.put(getter, "{\"" + getter + "\": \"v\"}");
        }
        for (String getter : d.TEXT_GETTERS) {
            Check.equal("{\"" + getter + "\": \"v\"}", NativeProbe.hostString(getter), getter);
        }
        Check.equal(42, d.TEXT_GETTERS.length, "text getters");
        d.texts.put("fc98f3d", "");
        Check.equal("", NativeProbe.hostString("fc98f3d"), "empty text");
        d.texts.remove("fc98f3d");
        Check.isNull(NativeProbe.hostString("fc98f3d"), "null text");
        Check.isNull(NativeProbe.hostString("f0000000"), "no such getter");
        Check.isNull(NativeProbe.hostString("fa04a0b"), "not a text getter");

        d.throwing.add("fa04a0b");
        d.throwing.add("f54d3eb");
        Check.isNull(NativeProbe.hostNumber(), "throwing number");
        Check.isNull(NativeProbe.hostString("f54d3eb"), "throwing text");
    }

    @Case
    public static void mirrors() {
        setUp();
        d.Mirror[] javaSide = {d.mirror1, d.mirror2, d.mirror3};
        String[] suffix = {".sf.db", "", ""};
        for (int i = 0; i < 3; i++) {
            String what = "mirror " + (i + 1);
            int before = javaSide[i].size(suffix[i]);
            Check.isNull(NativeProbe.mirrorGet(i, "key+/="), what + " empty");
            Check.isTrue(NativeProbe.mirrorPut(i, "key+/=", "value=="), what + " put");
            Check.equal("value==", NativeProbe.mirrorGet(i, "key+/="), what + " get");
            Check.equal(before + 1, javaSide[i].size(suffix[i]), what + " holds the entry");
            Check.isTrue(NativeProbe.mirrorRemove(i, "key+/="), what + " remove");
            Check.isNull(NativeProbe.mirrorGet(i, "key+/="), what + " removed");
        }
        Check.isTrue(!NativeProbe.mirrorPut(3, "k", "v"), "no fourth mirror");
        Check.isTrue(!NativeProbe.mirrorPut(-1, "k", "v"), "no mirror -1");

        d.throwAll = true;
        for (int i = 0; i < 3; i++) {
            Check.isTrue(!NativeProbe.mirrorPut(i, "k", "v"), "throwing put " + i);
            Check.isNull(NativeProbe.mirrorGet(i, "k"), "throwing get " + i);
            Check.isTrue(!NativeProbe.mirrorRemove(i, "k"), "throwing remove " + i);
        }
    }

    @Case
    public static void nothingCapturedYet() {
        setUp();
        Check.equal(java.util.Arrays.asList("", "", ""), java.util.Arrays.asList(NativeProbe.capturedByBridge()),
                "texts before any capture");
    }
}
