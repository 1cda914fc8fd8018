#!/bin/sh
# Checks the export and import tables of the Windows plug-in DLL.
#
#   tests/check_dll_tables.sh <dll>
#
# A host resolves only plugMain and SetLogCallback, and a user's machine has
# none of the mingw runtime DLLs, so the plug-in must export exactly those two
# names and import only from system DLLs that every Windows install carries.
# Anything else is a packaging fault that loads here and fails on the stage.
set -eu

OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
ALLOWED_EXPORTS="plugMain SetLogCallback"
ALLOWED_IMPORTS="kernel32.dll msvcrt.dll opengl32.dll"

dll=${1:?usage: check_dll_tables.sh <dll>}
if [ ! -f "$dll" ]; then
    echo "FAIL: $dll does not exist; build it first with scripts/build-windows.sh" >&2
    exit 1
fi
command -v "$OBJDUMP" >/dev/null 2>&1 || { echo "FAIL: $OBJDUMP not found" >&2; exit 1; }

dump=$("$OBJDUMP" -p "$dll") || { echo "FAIL: $OBJDUMP could not read $dll" >&2; exit 1; }

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

echo "$dump" | grep -q 'file format pei-x86-64' || fail "$dll is not a PE32+ x86-64 image"

# Delay-loaded DLLs are not listed under "DLL Name:", so refuse them outright.
# The data-directory row reads "Entry d <rva> <size> Delay Import Directory".
delay_rva=$(echo "$dump" | awk '/Delay Import Directory/ { print $3 }')
case "$delay_rva" in
    *[!0]*) fail "$dll has a delay-import table (not inspected by this check)" ;;
esac

# --- imports -----------------------------------------------------------------
imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
[ -n "$imports" ] || fail "no import table found in $dll"
for name in $imports; do
    lower=$(echo "$name" | tr '[:upper:]' '[:lower:]')
    case " $ALLOWED_IMPORTS " in
        *" $lower "*) ;;
        *) fail "imports $name (allowed: $ALLOWED_IMPORTS)" ;;
    esac
done

# --- exports -----------------------------------------------------------------
# Named exports are the "[Ordinal/Name Pointer] Table" rows; the address table
# row count also catches exports by ordinal only.
exports=$(echo "$dump" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && /^[[:space:]]*\[ *[0-9]+\]/ { sub(/^[[:space:]]*\[ *[0-9]+\][[:space:]]*/, ""); print; next }
    inside { inside = 0 }')
address_rows=$(echo "$dump" | awk '
    /^Export Address Table --/ { inside = 1; next }
    inside && /^[[:space:]]*\[ *[0-9]+\]/ { n++; next }
    inside { inside = 0 }
    END { print n + 0 }')

for name in $exports; do
    case " $ALLOWED_EXPORTS " in
        *" $name "*) ;;
        *) fail "exports $name (allowed: $ALLOWED_EXPORTS)" ;;
    esac
done
for want in $ALLOWED_EXPORTS; do
    echo "$exports" | grep -qx "$want" || fail "does not export $want"
done
named=$(echo "$exports" | grep -c . || true)
if [ "$address_rows" -ne "$named" ]; then
    fail "export address table has $address_rows entries but only $named names (ordinal-only exports)"
fi

if [ "$failed" -ne 0 ]; then
    echo "FAIL: $dll" >&2
    exit 1
fi
echo "OK: $dll exports [$(echo $exports)] imports [$(echo $imports)]"
