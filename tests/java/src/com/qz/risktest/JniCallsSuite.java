package com.qz.risktest;

/**
 * The guarded JNI calls of the library (jni_calls.h), one table per call,
 * through JniCallProbe: the value on success, the default (and no exception
 * left pending) when the object or class is null, the member is missing or
 * the Java side throws.
 */
public final class JniCallsSuite {
    private JniCallsSuite() {}

    private static final String TARGET = "com/qz/risktest/JniCallProbe$Target";
    private static final String TEXT_OF_TEXT = "(Ljava/lang/String;)Ljava/lang/String;";

    /** Rows of {what, expected answer, actual answer}. */
    private static void check(Object[][] rows) {
        for (Object[] row : rows) {
            Check.equal(row[1], row[2], (String) row[0]);
        }
    }

    @Case
    public static void findClass() {
        check(new Object[][] {
            {"existing class", "true", JniCallProbe.findClass("java/lang/String")},
            {"nested class", "true", JniCallProbe.findClass(TARGET)},
            {"missing class", "false", JniCallProbe.findClass("no/such/Klass")},
            {"null name", "false", JniCallProbe.findClass(null)},
        });
    }

    @Case
    public static void getStaticMethodId() {
        check(new Object[][] {
            {"static method", "true", JniCallProbe.getStaticMethodId(false, "staticEcho", TEXT_OF_TEXT)},
            {"wrong signature", "false", JniCallProbe.getStaticMethodId(false, "staticEcho", "()V")},
            {"instance method", "false", JniCallProbe.getStaticMethodId(false, "echo", TEXT_OF_TEXT)},
            {"null class", "false", JniCallProbe.getStaticMethodId(true, "staticEcho", TEXT_OF_TEXT)},
        });
    }

    @Case
    public static void callObjectMethod() {
        JniCallProbe.Target target = new JniCallProbe.Target();
        check(new Object[][] {
            {"call", "echo hi", JniCallProbe.callObjectMethod(target, "echo", TEXT_OF_TEXT, "hi")},
            {"Java method throws", "null", JniCallProbe.callObjectMethod(target, "fails", TEXT_OF_TEXT, "hi")},
            {"no such method", "null", JniCallProbe.callObjectMethod(target, "absent", TEXT_OF_TEXT, "hi")},
            {"static method", "null", JniCallProbe.callObjectMethod(target, "staticEcho", TEXT_OF_TEXT, "hi")},
            {"null object", "null", JniCallProbe.callObjectMethod(null, "echo", TEXT_OF_TEXT, "hi")},
        });
    }

    @Case
    public static void callIntMethod() {
        JniCallProbe.Target target = new JniCallProbe.Target();
        check(new Object[][] {
            {"call", "42", JniCallProbe.callIntMethod(target, "twice", "(I)I", -9, 21)},
            {"Java method throws", "-9", JniCallProbe.callIntMethod(target, "failsInt", "(I)I", -9, 21)},
            {"no such method", "-9", JniCallProbe.callIntMethod(target, "twice", "(J)I", -9, 21)},
            {"null object", "5", JniCallProbe.callIntMethod(null, "twice", "(I)I", 5, 21)},
        });
    }

    @Case
    public static void callStaticObjectMethodByName() {
        check(new Object[][] {
            {"call", "static hi",
                JniCallProbe.callStaticObjectMethodByName(TARGET, "staticEcho", TEXT_OF_TEXT, "hi")},
            {"JDK class", "17", JniCallProbe.callStaticObjectMethodByName("java/lang/String", "valueOf",
                    "(Ljava/lang/Object;)Ljava/lang/String;", "17")},
            {"Java method throws", "null",
                JniCallProbe.callStaticObjectMethodByName(TARGET, "staticFails", TEXT_OF_TEXT, "hi")},
            {"no such method", "null",
                JniCallProbe.callStaticObjectMethodByName(TARGET, "echo", TEXT_OF_TEXT, "hi")},
            {"no such class", "null",
                JniCallProbe.callStaticObjectMethodByName("no/such/Klass", "staticEcho", TEXT_OF_TEXT, "hi")},
        });
    }

    @Case
    public static void callStaticBooleanMethodByName() {
        check(new Object[][] {
            {"true", "true", JniCallProbe.callStaticBooleanMethodByName(TARGET, "isEven", "(I)Z", false, 4)},
            {"false", "false", JniCallProbe.callStaticBooleanMethodByName(TARGET, "isEven", "(I)Z", true, 3)},
            {"Java method throws", "true",
                JniCallProbe.callStaticBooleanMethodByName(TARGET, "isEvenFails", "(I)Z", true, 4)},
            {"no such method", "true",
                JniCallProbe.callStaticBooleanMethodByName(TARGET, "isOdd", "(I)Z", true, 4)},
            {"wrong signature", "false",
                JniCallProbe.callStaticBooleanMethodByName(TARGET, "isEven", "(J)Z", false, 4)},
            {"no such class", "true",
                JniCallProbe.callStaticBooleanMethodByName("no/such/Klass", "isEven", "(I)Z", true, 4)},
        });
    }

    @Case
    public static void callStaticMethodsById() {
        JniCallProbe.Target.recorded.clear();
        check(new Object[][] {
            {"object call", "static hi",
                JniCallProbe.callStaticObjectMethodId(false, "staticEcho", TEXT_OF_TEXT, "hi")},
            {"object call throws", "null",
                JniCallProbe.callStaticObjectMethodId(false, "staticFails", TEXT_OF_TEXT, "hi")},
            {"object call without ID", "null",
                JniCallProbe.callStaticObjectMethodId(false, "absent", TEXT_OF_TEXT, "hi")},
            {"object call without class", "null",
                JniCallProbe.callStaticObjectMethodId(true, "staticEcho", TEXT_OF_TEXT, "hi")},
            {"void call", "true",
                JniCallProbe.callStaticVoidMethodId(false, "record", "(Ljava/lang/String;)V", "one")},
            {"void call throws", "false",
                JniCallProbe.callStaticVoidMethodId(false, "recordFails", "(Ljava/lang/String;)V", "two")},
            {"void call without ID", "false",
                JniCallProbe.callStaticVoidMethodId(false, "absent", "(Ljava/lang/String;)V", "three")},
            {"void call without class", "false",
                JniCallProbe.callStaticVoidMethodId(true, "record", "(Ljava/lang/String;)V", "four")},
            {"int call", "true:42", JniCallProbe.callStaticIntMethodId(false, "staticTwice", "(I)I", 21)},
            {"int call throws", "false:-1",
                JniCallProbe.callStaticIntMethodId(false, "staticFailsInt", "(I)I", 21)},
            {"int call without ID", "false:-1",
                JniCallProbe.callStaticIntMethodId(false, "absent", "(I)I", 21)},
            {"int call without class", "false:-1",
                JniCallProbe.callStaticIntMethodId(true, "staticTwice", "(I)I", 21)},
        });
        Check.equal(java.util.List.of("one"), JniCallProbe.Target.recorded, "void calls that ran");
    }

    @Case
    public static void getObjectField() {
        JniCallProbe.Target target = new JniCallProbe.Target();
        check(new Object[][] {
            {"field", "field text", JniCallProbe.getObjectField(target, "text", "Ljava/lang/String;")},
            {"null field", "null", JniCallProbe.getObjectField(target, "nothing", "Ljava/lang/String;")},
            {"wrong signature", "null", JniCallProbe.getObjectField(target, "text", "I")},
            {"no such field", "null", JniCallProbe.getObjectField(target, "absent", "Ljava/lang/String;")},
            {"null object", "null", JniCallProbe.getObjectField(null, "text", "Ljava/lang/String;")},
        });
    }

    @Case
    public static void getIntField() {
        JniCallProbe.Target target = new JniCallProbe.Target();
        check(new Object[][] {
            {"field", "41", JniCallProbe.getIntField(target, "number", -1)},
            {"not an int field", "-1", JniCallProbe.getIntField(target, "text", -1)},
            {"no such field", "-2", JniCallProbe.getIntField(target, "absent", -2)},
            {"null object", "-3", JniCallProbe.getIntField(null, "number", -3)},
        });
    }

    @Case
    public static void registerNative() {
        check(new Object[][] {
            {"no such native", "false", JniCallProbe.registerNative(false, "absent", "()I", 1)},
            {"wrong signature", "false", JniCallProbe.registerNative(false, "boundLater", "()J", 1)},
            {"no class", "false", JniCallProbe.registerNative(true, "boundLater", "()I", 1)},
            {"no method records", "false", JniCallProbe.registerNative(false, "boundLater", "()I", 0)},
            {"bound", "true", JniCallProbe.registerNative(false, "boundLater", "()I", 1)},
        });
        Check.equal(7, JniCallProbe.Target.boundLater(), "the bound native runs");
    }

    @Case
    public static void arrays() {
        String[] array = {"a", null, "c"};
        check(new Object[][] {
            {"length", "3", JniCallProbe.arrayLength(array)},
            {"length of a byte array", "2", JniCallProbe.arrayLength(new byte[2])},
            {"length of null", "0", JniCallProbe.arrayLength(null)},
            {"element", "c", JniCallProbe.arrayElement(array, 2)},
            {"null element", "null", JniCallProbe.arrayElement(array, 1)},
            {"index past the end", "null", JniCallProbe.arrayElement(array, 3)},
            {"negative index", "null", JniCallProbe.arrayElement(array, -1)},
            {"element of null", "null", JniCallProbe.arrayElement(null, 0)},
        });
    }

    @Case
    public static void isInstanceOf() {
        check(new Object[][] {
            {"string", "true", JniCallProbe.isInstanceOf("s", "java/lang/String")},
            {"superclass", "true", JniCallProbe.isInstanceOf("s", "java/lang/Object")},
            {"byte array", "true", JniCallProbe.isInstanceOf(new byte[1], "[B")},
            {"other array", "false", JniCallProbe.isInstanceOf(new int[1], "[B")},
            {"other class", "false", JniCallProbe.isInstanceOf(Integer.valueOf(1), "java/lang/String")},
            {"no such class", "false", JniCallProbe.isInstanceOf("s", "no/such/Klass")},
            {"null object", "false", JniCallProbe.isInstanceOf(null, "java/lang/String")},
        });
    }
}
