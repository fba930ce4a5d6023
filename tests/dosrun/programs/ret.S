# Returns from its top level: the word DOS pushed leads to INT 20h at PSP:0.
.code16
.text
    ret
