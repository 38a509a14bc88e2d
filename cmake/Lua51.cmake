# tw_lua51: Lua 5.1 compiled as C++ (lua_error throws, so destructors run on the way out) into a
# static, position-independent archive whose symbols are hidden. Everything that runs scripts links
# this one Lua; the plug-in library carries it inside and imports no Lua symbol, so a host that
# exports a Lua of its own (Ardour exports Lua 5.3 under the same names) cannot capture its calls.
# The VST 3 and AAX wrappers and the standalone program link it the same way.
#
# The sources are Debian's lua5.1 source package with Debian's patches (C linkage of the API under
# C++, Debian's module paths, the vararg stack fix), fetched outside the repository by
# scripts/setup (scripts/fetch-lua-source). Debian's own liblua5.1-c++.a cannot serve: it is
# compiled for executables (PIE, direct references to stdout/stderr), not for a shared library.

set(TW_LUA_SOURCE_DIR "/usr/local/src/tinewood/lua5.1" CACHE PATH
    "Debian's lua5.1 source package, unpacked with its patches (scripts/fetch-lua-source puts it there)")

set(_tw_lua_src "${TW_LUA_SOURCE_DIR}/src")
if(NOT EXISTS "${_tw_lua_src}/lua.h" OR NOT EXISTS "${TW_LUA_SOURCE_DIR}/etc/lua.hpp")
  message(FATAL_ERROR "Lua 5.1 sources not found in ${TW_LUA_SOURCE_DIR}. Run scripts/setup (or "
                      "scripts/fetch-lua-source), or point TW_LUA_SOURCE_DIR at Debian's unpacked "
                      "lua5.1 source package.")
endif()
file(READ "${_tw_lua_src}/luaconf.h" _tw_luaconf)
if(NOT _tw_luaconf MATCHES "extern \"C\"")
  message(FATAL_ERROR "${TW_LUA_SOURCE_DIR} lacks Debian's patches (the API's C linkage under C++): "
                      "unpack the source package with its patches applied (scripts/fetch-lua-source).")
endif()

# The sources are compiled from a copy in the build tree, whose luaconf.h carries our own
# configuration in the space Lua leaves for it (below).
set(_tw_lua_copy "${CMAKE_CURRENT_BINARY_DIR}/lua51/src")
file(GLOB _tw_lua_files RELATIVE "${_tw_lua_src}" "${_tw_lua_src}/*.c" "${_tw_lua_src}/*.h")
set(_tw_lua_patched lapi.c ldebug.c lgc.c lobject.h lstring.c ltable.c ltable.h lvm.c lvm.h)
foreach(file IN LISTS _tw_lua_files)
  if(NOT file STREQUAL "luaconf.h" AND NOT file IN_LIST _tw_lua_patched)
    configure_file("${_tw_lua_src}/${file}" "${_tw_lua_copy}/${file}" COPYONLY)
  endif()
endforeach()

# Mends to Lua's own sources, each made by replacing an exact text of Debian's (the build stops
# when a text is not found, so a changed source is never patched blindly):
#
# Finalizers (__gc of a userdata, which scripts make with newproxy). Lua 5.1 calls them unprotected
# and with hooks turned off: an error in one reaches the panic handler when the collection was
# started outside a protected call (a host's call that allocates, lua_gc), ending the process, and
# an endless one never meets the count hook that stops every other script. Here a finalizer runs
# protected (its error is dropped), with the count hook on, and between the two calls of
# tw_lua_finalizer_guard (lua/script_limits.cpp opens a budget there when none is open).
#
# The string table. Lua 5.1 finds a string's place in its table of strings by a hash of at most
# 32 of its bytes, so texts that differ elsewhere (lines of a state chunk) all share one chain and
# every new string walks it: a megabyte of such lines takes seconds. The table of strings now goes
# by a hash of every byte (eight at a time), seeded per process; the hash that tables use for string keys (and with
# it the order in which pairs visits them) stays Lua's.
#
# Work that grows with its size but takes one instruction and allocates nothing: making a string
# that already exists (its bytes are hashed and compared), comparing two strings with < or <=,
# reading a number from a string, writing one into a string (sprintf, whose time grows with the
# number's magnitude and digits), and the length of a table whose border Lua finds by a linear scan
# (#t, and lua_objlen under table.insert, unpack, table.getn). Each reports its size to
# tw_lua_charge (lua/script_limits.cpp charges it to the budget open on the thread). The charge
# never raises an error inside Lua's core: a spent budget stops the script at its next instruction.
function(_tw_lua_patch file)
  file(READ "${_tw_lua_src}/${file}" text)
  # The texts hold semicolons, which a CMake list would split: each is read as its own argument.
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last} 2)
    math(EXPR j "${i} + 1")
    set(old "${ARGV${i}}")
    set(new "${ARGV${j}}")
    string(FIND "${text}" "${old}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${_tw_lua_src}/${file} does not hold the text to mend:\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" text "${text}")
  endforeach()
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/lua51/${file}.new" "${text}")
  configure_file("${CMAKE_CURRENT_BINARY_DIR}/lua51/${file}.new" "${_tw_lua_copy}/${file}" COPYONLY)
endfunction()

_tw_lua_patch(lgc.c
  [=[static void GCTM (lua_State *L) {]=]
  [=[/* Tinewood: the finalizer and its argument are the two values on top of the stack. */
static void tw_callfinalizer (lua_State *L, void *ud) {
  UNUSED(ud);
  luaD_call(L, L->top - 2, 0);
}

void (*tw_lua_finalizer_guard) (lua_State *L, int entering) = NULL;

static void GCTM (lua_State *L) {]=]
  [=[    lu_byte oldah = L->allowhook;
    lu_mem oldt = g->GCthreshold;
    L->allowhook = 0;  /* stop debug hooks during GC tag method */
    g->GCthreshold = 2*g->totalbytes;  /* avoid GC steps */
    setobj2s(L, L->top, tm);
    setuvalue(L, L->top+1, udata);
    L->top += 2;
    luaD_call(L, L->top - 2, 0);
    L->allowhook = oldah;  /* restore hooks */]=]
  [=[    lu_byte oldah = L->allowhook;
    lu_mem oldt = g->GCthreshold;
    ptrdiff_t oldtop = savestack(L, L->top);
    L->allowhook = 1;  /* Tinewood: the count hook runs in finalizers too */
    g->GCthreshold = 2*g->totalbytes;  /* avoid GC steps */
    setobj2s(L, L->top, tm);
    setuvalue(L, L->top+1, udata);
    L->top += 2;
    if (tw_lua_finalizer_guard) tw_lua_finalizer_guard(L, 1);
    /* Tinewood: protected, a failing finalizer's error is dropped */
    if (luaD_pcall(L, tw_callfinalizer, NULL, oldtop, 0) != 0)
      L->top = restorestack(L, oldtop);
    if (tw_lua_finalizer_guard) tw_lua_finalizer_guard(L, 0);
    L->allowhook = oldah;  /* restore hooks */]=])

_tw_lua_patch(lobject.h
  [=[    unsigned int hash;
    size_t len;
  } tsv;]=]
  [=[    unsigned int hash;
    size_t len;
    unsigned int strhash;  /* Tinewood: the place in the string table */
  } tsv;]=])

_tw_lua_patch(lstring.c
  [=[#include <string.h>
]=]
  [=[#include <string.h>

#include <random>
]=]
  [=[void luaS_resize (lua_State *L, int newsize) {]=]
  [=[/* Tinewood: the string table's hash, of every byte eight at a time, seeded once per process. */
static unsigned long long tw_strseed (void) {
  static const unsigned long long seed = [] {
    std::random_device device;
    return ((unsigned long long)device() << 32) ^ device();
  }();
  return seed;
}

static unsigned long long tw_strmix (unsigned long long h, unsigned long long w) {
  h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 31);
}

static unsigned int tw_strhash (const char *str, size_t l) {
  unsigned long long h = tw_strseed() ^ ((unsigned long long)l * 0x9e3779b97f4a7c15ull);
  unsigned long long w;
  size_t i = 0;
  for (; i + 8 <= l; i += 8) {
    memcpy(&w, str + i, 8);
    h = tw_strmix(h, w);
  }
  w = 0;
  memcpy(&w, str + i, l - i);
  h = tw_strmix(h, w);
  h *= 0x94d049bb133111ebull;
  return (unsigned int)(h ^ (h >> 32));
}

void (*tw_lua_charge) (lua_State *L, int kind, size_t units) = NULL;

void luaS_resize (lua_State *L, int newsize) {]=]
  [=[      unsigned int h = gco2ts(p)->hash;]=]
  [=[      unsigned int h = gco2ts(p)->strhash;]=]
  [=[static TString *newlstr (lua_State *L, const char *str, size_t l,
                                       unsigned int h) {]=]
  [=[static TString *newlstr (lua_State *L, const char *str, size_t l,
                                       unsigned int h, unsigned int sh) {]=]
  [=[  ts->tsv.hash = h;]=]
  [=[  ts->tsv.hash = h;
  ts->tsv.strhash = sh;]=]
  [=[  h = lmod(h, tb->size);]=]
  [=[  h = lmod(sh, tb->size);]=]
  [=[  for (o = G(L)->strt.hash[lmod(h, G(L)->strt.size)];
       o != NULL;
       o = o->gch.next) {
    TString *ts = rawgco2ts(o);
    if (ts->tsv.len == l && (memcmp(str, getstr(ts), l) == 0)) {]=]
  [=[  unsigned int sh;
  /* Tinewood: every byte is hashed, and compared when the string exists */
  if (tw_lua_charge) tw_lua_charge(L, TW_LUA_BYTES_HASHED, l);
  sh = tw_strhash(str, l);
  for (o = G(L)->strt.hash[lmod(sh, G(L)->strt.size)];
       o != NULL;
       o = o->gch.next) {
    TString *ts = rawgco2ts(o);
    if (ts->tsv.strhash == sh && ts->tsv.len == l &&
        (memcmp(str, getstr(ts), l) == 0)) {]=]
  [=[  return newlstr(L, str, l, h);  /* not found */]=]
  [=[  return newlstr(L, str, l, h, sh);  /* not found */]=])

_tw_lua_patch(ltable.h
  [=[LUAI_FUNC int luaH_getn (Table *t);]=]
  [=[LUAI_FUNC int luaH_getn (lua_State *L, Table *t);]=])

_tw_lua_patch(ltable.c
  [=[static int unbound_search (Table *t, unsigned int j) {]=]
  [=[static int unbound_search (lua_State *L, Table *t, unsigned int j) {]=]
  [=[      while (!ttisnil(luaH_getnum(t, i))) i++;
      return i - 1;]=]
  [=[      while (!ttisnil(luaH_getnum(t, i))) i++;
      /* Tinewood: the slots of the array part looked at, and the keys looked up in the hash part */
      if (tw_lua_charge) {
        tw_lua_charge(L, TW_LUA_SLOTS_SCANNED, i < t->sizearray ? i : t->sizearray);
        if (i > t->sizearray) tw_lua_charge(L, TW_LUA_KEYS_SCANNED, i - t->sizearray);
      }
      return i - 1;]=]
  [=[int luaH_getn (Table *t) {]=]
  [=[int luaH_getn (lua_State *L, Table *t) {]=]
  [=[  else return unbound_search(t, j);]=]
  [=[  else return unbound_search(L, t, j);]=])

_tw_lua_patch(lvm.h
  [=[                         (((o) = luaV_tonumber(o,n)) != NULL))]=]
  [=[                         (((o) = luaV_tonumber(L,o,n)) != NULL))]=]
  [=[LUAI_FUNC const TValue *luaV_tonumber (const TValue *obj, TValue *n);]=]
  [=[LUAI_FUNC const TValue *luaV_tonumber (lua_State *L, const TValue *obj, TValue *n);]=])

_tw_lua_patch(lvm.c
  [=[const TValue *luaV_tonumber (const TValue *obj, TValue *n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;]=]
  [=[const TValue *luaV_tonumber (lua_State *L, const TValue *obj, TValue *n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  /* Tinewood: reading a number goes through the whole string */
  if (ttisstring(obj) && tw_lua_charge)
    tw_lua_charge(L, TW_LUA_BYTES_CONVERTED, tsvalue(obj)->len);]=]
  [=[static int l_strcmp (const TString *ls, const TString *rs) {
  const char *l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char *r = getstr(rs);
  size_t lr = rs->tsv.len;]=]
  [=[static int l_strcmp (lua_State *L, const TString *ls, const TString *rs) {
  const char *l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char *r = getstr(rs);
  size_t lr = rs->tsv.len;
  /* Tinewood: the bytes up to the first difference, which comparing byte by byte looks at, and
     both strings whole, which a collating locale may go through (more than once) */
  if (tw_lua_charge) {
    size_t n = ll < lr ? ll : lr, i = 0;
    while (i + 64 <= n && memcmp(l + i, r + i, 64) == 0) i += 64;
    while (i < n && l[i] == r[i]) i++;
    tw_lua_charge(L, TW_LUA_BYTES_COMPARED, i + 1);
    tw_lua_charge(L, TW_LUA_BYTES_COLLATED, ll + lr);
  }]=]
  [=[l_strcmp(rawtsvalue(l), rawtsvalue(r))]=]
  [=[l_strcmp(L, rawtsvalue(l), rawtsvalue(r))]=]
  [=[luaV_tonumber(rb, &tempb)]=]
  [=[luaV_tonumber(L, rb, &tempb)]=]
  [=[luaV_tonumber(rc, &tempc)]=]
  [=[luaV_tonumber(L, rc, &tempc)]=]
  [=[            setnvalue(ra, cast_num(luaH_getn(hvalue(rb))));]=]
  [=[            setnvalue(ra, cast_num(luaH_getn(L, hvalue(rb))));]=]
  [=[    lua_number2str(s, n);
    setsvalue2s(L, obj, luaS_new(L, s));]=]
  [=[    lua_number2str(s, n);
    /* Tinewood: sprintf's work, which grows with the digits it writes */
    if (tw_lua_charge) {
      tw_lua_charge(L, TW_LUA_NUMBERS_WRITTEN, 1);
      tw_lua_charge(L, TW_LUA_BYTES_WRITTEN, strlen(s));
    }
    setsvalue2s(L, obj, luaS_new(L, s));]=])

_tw_lua_patch(lapi.c
  [=[    case LUA_TTABLE: return luaH_getn(hvalue(o));]=]
  [=[    case LUA_TTABLE: return luaH_getn(L, hvalue(o));]=])

_tw_lua_patch(ldebug.c
  [=[  if (luaV_tonumber(p1, &temp) == NULL)]=]
  [=[  if (luaV_tonumber(L, p1, &temp) == NULL)]=])

# Lua turns a number into an int (a table's array index) or a lua_Integer (an integer argument) with
# a plain cast, which C and C++ leave undefined for NaN and for values outside the type: a script, or
# a text a script reads (a state chunk, a preset), can look a table up with 5e15 or an infinity. The
# conversions below are defined for every double. An index that is not an int, NaN included, gives
# 0, which it does not equal, so the lookup goes on to the table's hash part as it did; so does the
# int's lowest value, from which the array lookup would subtract 1. An integer argument outside the
# type, or NaN, gives the type's lowest value (what x86-64's conversion gives). Numbers within the
# types convert as before.
set(_tw_lua_local_configuration [=[
/* Tinewood: number-to-integer conversions defined for every double (see cmake/Lua51.cmake). */
#undef lua_number2int
#undef lua_number2integer
static inline int tw_lua_number2int(double d)
{
  return (d > -2147483648.0 && d < 2147483648.0) ? (int)d : 0;
}
static inline LUA_INTEGER tw_lua_number2integer(double d)
{
  /* 2^(bits - 1): the first value past the type's highest. */
  const double limit = (double)((size_t)1 << (sizeof(LUA_INTEGER) * CHAR_BIT - 1));
  return (LUA_INTEGER)((d >= -limit && d < limit) ? d : -limit);
}
#define lua_number2int(i,d)	((i)=tw_lua_number2int(d))
#define lua_number2integer(i,d)	((i)=tw_lua_number2integer(d))

/* Tinewood: called around every finalizer's call, with entering 1 before and 0 after; may be null
   (see cmake/Lua51.cmake). */
#ifdef __cplusplus
extern "C++" {
#endif
struct lua_State;
extern void (*tw_lua_finalizer_guard) (struct lua_State *L, int entering);
#ifdef __cplusplus
}
#endif

/* Tinewood: work of Lua's core that grows with its size, reported as `units` of its kind; may be
   null, and never raises an error (see cmake/Lua51.cmake). */
enum {
  TW_LUA_BYTES_HASHED,     /* a string made: its bytes hashed, and compared when it exists */
  TW_LUA_BYTES_COMPARED,   /* < and <= of strings: the bytes up to the first difference */
  TW_LUA_BYTES_COLLATED,   /* ... and the two strings' lengths, for a collating locale */
  TW_LUA_BYTES_CONVERTED,  /* a number read from a string */
  TW_LUA_SLOTS_SCANNED,    /* a table's length found by a linear scan: slots of its array part */
  TW_LUA_KEYS_SCANNED,     /* ... and keys looked up in its hash part */
  TW_LUA_NUMBERS_WRITTEN,  /* a number turned into a string (tostring, .., lua_tolstring) */
  TW_LUA_BYTES_WRITTEN     /* ... and the bytes written */
};
#ifdef __cplusplus
extern "C++" {
#endif
extern void (*tw_lua_charge) (struct lua_State *L, int kind, size_t units);
#ifdef __cplusplus
}
#endif

]=])
file(READ "${_tw_lua_src}/luaconf.h" _tw_luaconf_text)
string(FIND "${_tw_luaconf_text}" "#endif" _tw_luaconf_end REVERSE)
string(FIND "${_tw_luaconf_text}" "Local configuration" _tw_luaconf_local)
if(_tw_luaconf_end LESS 0 OR _tw_luaconf_local LESS 0 OR _tw_luaconf_end LESS _tw_luaconf_local)
  message(FATAL_ERROR "${_tw_lua_src}/luaconf.h has no local configuration space before its last #endif")
endif()
string(SUBSTRING "${_tw_luaconf_text}" 0 ${_tw_luaconf_end} _tw_luaconf_head)
string(SUBSTRING "${_tw_luaconf_text}" ${_tw_luaconf_end} -1 _tw_luaconf_tail)
# Written beside, then copied only when it differs: the Lua sources recompile only when it changes.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/lua51/luaconf.h.new"
     "${_tw_luaconf_head}${_tw_lua_local_configuration}${_tw_luaconf_tail}")
configure_file("${CMAKE_CURRENT_BINARY_DIR}/lua51/luaconf.h.new" "${_tw_lua_copy}/luaconf.h" COPYONLY)

# The library part of Lua: no interpreter, no compiler front end.
set(_tw_lua_names
  lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable
  ltm lundump lvm lzio
  lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
set(_tw_lua_sources "")
foreach(name IN LISTS _tw_lua_names)
  list(APPEND _tw_lua_sources "${_tw_lua_copy}/${name}.c")
endforeach()
set_source_files_properties(${_tw_lua_sources} PROPERTIES LANGUAGE CXX)

# The public headers, and the multiarch header that Debian's luaconf.h includes for its module
# paths, in a folder of their own: Lua's private headers stay off every other target's path.
set(_tw_lua_include "${CMAKE_CURRENT_BINARY_DIR}/lua51/include")
foreach(header lua.h luaconf.h lualib.h lauxlib.h)
  configure_file("${_tw_lua_copy}/${header}" "${_tw_lua_include}/${header}" COPYONLY)
endforeach()
configure_file("${TW_LUA_SOURCE_DIR}/etc/lua.hpp" "${_tw_lua_include}/lua.hpp" COPYONLY)
set(_tw_lua_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT _tw_lua_multiarch)
  set(_tw_lua_multiarch "${CMAKE_SYSTEM_PROCESSOR}-linux-gnu")
endif()
file(CONFIGURE OUTPUT "${_tw_lua_include}/lua5.1-deb-multiarch.h" CONTENT
     "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"${_tw_lua_multiarch}\"\n#endif\n")

add_library(tw_lua51 STATIC ${_tw_lua_sources})
set_target_properties(tw_lua51 PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tw_lua51 SYSTEM PUBLIC "${_tw_lua_include}")
target_include_directories(tw_lua51 PRIVATE "${_tw_lua_copy}")
# As Debian builds it: POSIX and dlopen; readline serves only the interpreter, which is left out.
target_compile_definitions(tw_lua51 PRIVATE LUA_USE_LINUX)
target_compile_options(tw_lua51 PRIVATE -w)
target_link_libraries(tw_lua51 PUBLIC m ${CMAKE_DL_LIBS})
