# Base station: fixed position, RTCM 3 corrections once a second
# Example commands only: replace them with your receiver's own
# Port 1 at 230400 baud
F1 D9 06 00 06 00 01 00 00 84 03 00 94 04
# Fixed base position, ECEF X Y Z in cm, accuracy 10 mm
F1 D9 06 03 14 00 02 00 00 00 80 1A 70 18 00 87 93 03 00 41 D9 1C 0A 00 00 00 9E CA
# RTCM 3 output: 1005 station, 1077/1087/1097/1127 MSM7, 1230 biases
F1 D9 06 01 04 00 F8 ED 03 01 F4 FD
F1 D9 06 01 04 00 F8 35 04 01 3D D7
F1 D9 06 01 04 00 F8 3F 04 01 47 F5
F1 D9 06 01 04 00 F8 49 04 01 51 13
F1 D9 06 01 04 00 F8 67 04 01 6F 6D
F1 D9 06 01 04 00 F8 CE 04 01 D6 A2
# Save to flash
F1 D9 06 09 04 00 FF FF 00 00 11 80
