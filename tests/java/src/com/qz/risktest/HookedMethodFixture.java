package com.qz.risktest;

/**
 * A class with a method declared native and never bound: what reflection
 * shows of a method a hooking framework has turned native.
 */
public final class HookedMethodFixture {
    private HookedMethodFixture() {}

    public native void hooked();

    public void plain() {}
}
