# Each folder includes only from the folders below it:
#   platform <- diag <- core <- transport, print, cards, api (driver, scanner beside api)
# plus the few edges named below. The tools and the simulator use the public header
# (include/) and their own headers. Tests and benchmarks may include anything.
# Usage: cmake -DSOURCE_DIR=<repo> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

# Folders each folder may include from (its own folder is always allowed).
set(allow_platform "")
set(allow_diag platform)
set(allow_core diag platform)
set(allow_transport core diag platform)
set(allow_print core diag platform)
set(allow_cards core diag platform)
# The control exports set the print path's settings and draw with the image container.
set(allow_api core diag platform print)
set(allow_driver core diag platform transport print cards api)
set(allow_scanner core diag platform print)
set(allow_sim "")
set(allow_tools/cli "")
set(allow_tools/demo "")
set(allow_tools/config "")
# The two driver libraries shipped beside the library build on their own headers.
set(allow_gsc "")
set(allow_usbxx "")

# Single edges outside the matrix, as "<including file or folder>|<included file or folder>".
set(named_edges
  # Port selection is a set of controller methods: the controller holds the transport
  # objects and the port exports build discovery packets; the transports include core.
  # The one cycle between folders.
  "core/controller.h|transport/com_port.h"
  "core/controller.h|transport/network.h"
  "core/controller.h|transport/usb_device.h"
  "core/controller.h|transport/ftdi_device.h"
  "core/exports_ports.cpp|transport/discovery_packet.h"
  # The cipher layer lives with the encryption exports; the card readers encipher with it.
  "cards|api/crypto/"
  "cards|api/encryption.h"
  "cards|api/secret_exchange.h"
  # The PC/SC manager pairs a printer on USB with the reader below the same hub.
  "cards/pcsc_manager.h|transport/usb_hub.h"
  "cards/pcsc_manager.cpp|transport/usb_names.h"
  # The RF module's firmware runs in the one download worker the printer firmware uses.
  "cards/rf_module_firmware.cpp|api/rf_module_download.h"
  # The tool drives the embedded simulator through its public interface.
  "tools/cli|sim/orvpw_sim.h"
  "tools/demo|sim/orvpw_sim.h"
  # The CUPS filter writes the card job stream with the driver's writer (compiled into the
  # filter; it loads no library).
  "tools/cups|driver/job_stream.h"
  "tools/cups|driver/job_record.h"
  # The memory-card library runs the same line engine as the printer's own reader route.
  "gsc|cards/memory_card_bus.h"
  # Our D2XX library implements the driver types the FTDI transport declares.
  "usbxx|transport/d2xx.h")


set(folders platform diag core transport print cards api driver scanner gsc usbxx sim tools include)
set(globs "")
foreach(folder IN LISTS folders)
  list(APPEND globs ${SOURCE_DIR}/${folder}/*)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${globs})

function(folder_of path out)
  string(REGEX MATCH "^[^/]+" top "${path}")
  if(top STREQUAL "tools")
    string(REGEX MATCH "^tools/[^/]+" top "${path}")
  endif()
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

# True when `path` is the file `prefix` names or lies in the folder it names.
function(matches path prefix out)
  set(${out} FALSE PARENT_SCOPE)
  if(path STREQUAL prefix)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT prefix MATCHES "/$")
    string(APPEND prefix "/")
  endif()
  string(FIND "${path}" "${prefix}" at)
  if(at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

set(offenders "")
foreach(file IN LISTS sources)
  if(NOT file MATCHES "\\.(h|hpp|c|cpp|cc|inc)$")
    continue()
  endif()
  folder_of("${file}" from)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    folder_of("${target}" to)
    if(to STREQUAL from OR to IN_LIST allow_${from})
      continue()
    endif()
    set(allowed FALSE)
    foreach(edge IN LISTS named_edges)
      string(REPLACE "|" ";" pair "${edge}")
      list(GET pair 0 source)
      list(GET pair 1 destination)
      matches("${file}" "${source}" source_ok)
      matches("${target}" "${destination}" destination_ok)
      if(source_ok AND destination_ok)
        set(allowed TRUE)
        break()
      endif()
    endforeach()
    if(NOT allowed)
      list(APPEND offenders "${file}: ${target}")
    endif()
  endforeach()
endforeach()
if(offenders)
  string(REPLACE ";" "\n  " text "${offenders}")
  message(FATAL_ERROR "Includes against the layer matrix (tests/check_layers.cmake):\n  ${text}")
endif()
message(STATUS "every include follows the layer matrix")
