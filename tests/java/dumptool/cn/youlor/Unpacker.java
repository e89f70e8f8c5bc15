package cn.youlor;

/** The class an unpacking tool builds into the runtime it modifies. */
public final class Unpacker {
    private Unpacker() {}

    public static void unpack() {}
}
