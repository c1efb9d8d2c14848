# The check of the counting plugin: a program without C library whose counted
# region executes a known number of instructions of each kind. Assembled and
# run by scripts/bench-mips.sh, which compares the plugin's region line with
# the figures worked out below; any difference fails the benchmark run.
#
# Region (from after the start mark's syscall to the stop mark's syscall):
#   loop 1:  1 + 1000 * 4                          4001
#   la, li:  3
#   loop 2:  500 * 7 (lw sb lbu sw addiu bnez nop)  3500
#   li:      1
#   loop 3:  100 * 8 (lwl lwr swl swr mult addiu bnez nop)  800
#   call:    jal, nop, jr, nop                      4
#   stop:    li, li, syscall                        3
#   insn=8312 loads=1200 stores=1200 load_bytes=2900 store_bytes=2900
#   unaligned=400 muldiv=100 calls=1 branches=1601
    .set noreorder
    .text
    .globl __start
__start:
    li    $a0, -4242
    li    $v0, 4006          # close(-4242): the region starts
    syscall
    li    $t0, 1000
1:  addiu $t1, $t1, 1
    addiu $t0, $t0, -1
    bnez  $t0, 1b
    nop
    lui   $t2, %hi(buf)
    addiu $t2, $t2, %lo(buf)
    li    $t0, 500
2:  lw    $t3, 0($t2)
    sb    $t3, 4($t2)
    lbu   $t4, 5($t2)
    sw    $t4, 8($t2)
    addiu $t0, $t0, -1
    bnez  $t0, 2b
    nop
    li    $t0, 100
3:  lwl   $t3, 17($t2)
    lwr   $t3, 20($t2)
    swl   $t3, 25($t2)
    swr   $t3, 28($t2)
    mult  $t3, $t3
    addiu $t0, $t0, -1
    bnez  $t0, 3b
    nop
    jal   leaf
    nop
    li    $a0, -4243
    li    $v0, 4006          # close(-4243): the region ends
    syscall
    li    $a0, 0
    li    $v0, 4001          # exit(0)
    syscall
leaf:
    jr    $ra
    nop
    .data
    .align 2
buf: .space 64
