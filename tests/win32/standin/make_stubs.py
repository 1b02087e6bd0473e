#!/usr/bin/env python3
"""Writes, for each interface named, a class that implements every method of it (IUnknown
aside) with E_NOTIMPL, read from the SDK's own WebView2.h: the stand-in runtime overrides the
few methods the host calls.
  make_stubs.py <WebView2.h> <output.h> <interface>..."""
import re
import sys

header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()
lines = ["// Made by make_stubs.py from the SDK's WebView2.h.", "#pragma once", "#include <webview2_uuids.h>", "",
         "#pragma GCC diagnostic push", '#pragma GCC diagnostic ignored "-Wunused-parameter"', ""]
for name in names:
    m = re.search(r"^    %s : public IUnknown\n    \{\n    public:\n(.*?)^    \};" % re.escape(name), text, re.S | re.M)
    if not m:
        sys.exit("make_stubs: no C++ declaration of %s" % name)
    body = re.sub(r"/\*.*?\*/", "", m.group(1), flags=re.S)
    methods = re.findall(r"virtual\s+(.*?)\s*=\s*0\s*;", body, re.S)
    if not methods:
        sys.exit("make_stubs: %s declares no method" % name)
    lines.append("class Stub_%s : public %s {" % (name, name))
    lines.append(" public:")
    for decl in methods:
        decl = " ".join(decl.split())
        # Parameter names stay; unused ones are marked so.
        lines.append("  %s override { return E_NOTIMPL; }" % decl)
    lines.append("};")
    lines.append("")
lines.append("#pragma GCC diagnostic pop")
open(out, "w", encoding="utf-8").write("\n".join(lines))
