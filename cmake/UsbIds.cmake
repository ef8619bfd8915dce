# The device's USB ids, checked when the tree is configured: each a 16-bit
# hexadecimal number written 0x plus one to four digits (the form C++ takes in
# wingload_config.h), the three product ids distinct. For each id it sets
# WINGLOAD_<NAME>_TEXT, the four lower-case digits that sysfs and udev use.
set(wingload_usb_ids VENDOR_ID BOOTLOADER_PID MAIN_PID ALT_MAIN_PID)
foreach(name IN LISTS wingload_usb_ids)
  set(id "${WINGLOAD_${name}}")
  set(digits "")
  if(id MATCHES "^0[xX]([0-9a-fA-F]+)$")
    set(digits "${CMAKE_MATCH_1}")
  endif()
  string(LENGTH "${digits}" length)
  if(length EQUAL 0 OR length GREATER 4)
    message(FATAL_ERROR "WINGLOAD_${name} is '${id}': a USB id is a 16-bit hexadecimal "
                        "number, written 0x and one to four hex digits, such as 0x0403")
  endif()
  # "0xE7B0" -> "e7b0", "0x403" -> "0403": the last four of "000" and the digits.
  string(TOLOWER "000${digits}" text)
  math(EXPR start "${length} - 1")
  string(SUBSTRING "${text}" ${start} 4 text)
  set(WINGLOAD_${name}_TEXT "${text}")
endforeach()

# Two product ids alike would make wingload take one firmware for another.
if(WINGLOAD_BOOTLOADER_PID_TEXT STREQUAL WINGLOAD_MAIN_PID_TEXT OR
   WINGLOAD_BOOTLOADER_PID_TEXT STREQUAL WINGLOAD_ALT_MAIN_PID_TEXT OR
   WINGLOAD_MAIN_PID_TEXT STREQUAL WINGLOAD_ALT_MAIN_PID_TEXT)
  message(FATAL_ERROR "the three USB product ids must differ: WINGLOAD_BOOTLOADER_PID is "
                      "${WINGLOAD_BOOTLOADER_PID}, WINGLOAD_MAIN_PID ${WINGLOAD_MAIN_PID}, "
                      "WINGLOAD_ALT_MAIN_PID ${WINGLOAD_ALT_MAIN_PID}")
endif()
