# Sourced by the scripts that check a Windows exe's imports, so that one list
# says which DLLs a shipped exe may load.

# win_dll_fault DLL: prints nothing for a system DLL an exe may import, else
# why it may not (and returns 1).
win_dll_fault() {
  case "$1" in
    # mswsock.dll is Winsock's own extension, loaded by ws2_32 anyway.
    kernel32.dll | msvcrt.dll | advapi32.dll | ws2_32.dll | mswsock.dll | ntdll.dll | api-ms-win-*) return 0 ;;
    # These load the window manager's libraries, and a console program that
    # has them no longer receives the log-off and shut-down events.
    # orvtool loads setupapi.dll only while it lists ports, for that reason.
    user32.dll | gdi32.dll | shell32.dll | setupapi.dll) echo "must not import $1" ;;
    *) echo "depends on a non-system DLL: $1" ;;
  esac
  return 1
}
