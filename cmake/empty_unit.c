/* The shared object is linked from the subsystem archives; CMake needs one
 * source of its own for the target. */
typedef int risk_empty_translation_unit;
