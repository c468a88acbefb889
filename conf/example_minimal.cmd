# Minimal example: save the current configuration
# Replace it with your receiver's own command
F1 D9 06 09 04 00 FF FF 00 00 11 80
