# Windows programs of this build run under Wine, in a prefix kept in the
# build folder so that its slow first start happens once.
set(KESTRIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KESTRIN_WINE_ENVIRONMENT
  WINEPREFIX=${KESTRIN_WINEPREFIX}
  WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml="
  LANG=C.UTF-8)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${KESTRIN_WINE_ENVIRONMENT} wine)

add_test(NAME wine_prefix
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/prepare-wine-prefix ${KESTRIN_WINEPREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)

# A wineserver outlives its programs for a while; one left from an earlier
# run would keep a desktop on a virtual display that is gone.
add_test(NAME wine_shutdown COMMAND sh -c "WINEPREFIX=\"${KESTRIN_WINEPREFIX}\" wineserver -k 2>/dev/null; exit 0")
set_tests_properties(wine_shutdown PROPERTIES FIXTURES_CLEANUP wine_prefix)
