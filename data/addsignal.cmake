# SPDX-FileCopyrightText: 2026 velmord developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Adds the status signal to the interface description generated from the class:
# cmake -DIN=generated.xml -DOUT=complete.xml -P addsignal.cmake
file(READ "${IN}" xml)
set(end "  </interface>")
string(FIND "${xml}" "${end}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${IN}: no end of the interface to add the status signal before")
endif()
string(REPLACE "${end}"
    "    <signal name=\"status\">\n      <arg name=\"state\" type=\"s\" direction=\"out\"/>\n    </signal>\n${end}"
    xml "${xml}")
file(WRITE "${OUT}" "${xml}")
