# Writes the host class variant that lacks one native method: every line of
# IN marked "VARIANT-DROP" is left out of OUT.
file(READ ${IN} text)
string(REGEX REPLACE "[^\n]*VARIANT-DROP[^\n]*\n" "" text "${text}")
file(WRITE ${OUT} "${text}")
