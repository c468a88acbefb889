# Rover: 5 Hz navigation, position output on port 1
# Example commands only: replace them with your receiver's own
# Port 1 at 230400 baud
F1 D9 06 00 06 00 01 00 00 84 03 00 94 04
# Rover mode
F1 D9 06 03 04 00 00 00 00 00 0D 5D
# Navigation rate 200 ms (5 Hz)
F1 D9 06 08 04 00 C8 00 01 00 DB A2
# Position and velocity output every epoch
F1 D9 06 01 04 00 01 07 00 01 14 69
# Save to flash
F1 D9 06 09 04 00 FF FF 00 00 11 80
