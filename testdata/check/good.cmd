# A base station set-up that passes.
F1 D9 06 01 04 00 F8 ED 03 01 F4 FD

# acknowledgement request
f1d9_0a04_0000_0e34
