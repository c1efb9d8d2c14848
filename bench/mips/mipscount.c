/*
 * mipscount: a plugin for qemu's user-mode emulator (plugin API of qemu 7.2)
 * that counts, exactly, the guest instructions a 32-bit MIPS program
 * executes, and sorts them by opcode when a block is translated: loads and
 * stores with their access widths, the unaligned halves lwl/lwr/swl/swr,
 * multiplies and divides, calls and branches. Every count is an inline add
 * that the translator emits into the block, so no helper runs per
 * instruction and the same binary with the same input gives the same counts.
 *
 * Regions: the program calls close(-4242) to start one and close(-4243) to
 * stop it; each stop writes one line of what the region executed,
 *     region N insn=... loads=... stores=... ...
 * and the end of the run writes the totals, "total insn=... ...".
 *
 * Options, after the plugin's path: out=FILE (default: standard error).
 *
 * Built for the host by scripts/bench-mips.sh against qemu-plugin.h of the
 * emulator's own version.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum counter {
    INSN, LOADS, STORES, LOAD_BYTES, STORE_BYTES, UNALIGNED, MULDIV, CALLS, BRANCHES, N_COUNTERS
};
static const char *const counter_names[N_COUNTERS] = {
    "insn", "loads", "stores", "load_bytes", "store_bytes", "unaligned", "muldiv", "calls", "branches",
};

static uint64_t counts[N_COUNTERS];
static uint64_t region_start[N_COUNTERS];
static int in_region;
static int region_number;
static FILE *out;

/* The o32 system call number of close; the region marks are two file
 * descriptors no program has. */
enum { SYS_CLOSE_O32 = 4006, MARK_START = -4242, MARK_STOP = -4243 };

static void count(struct qemu_plugin_insn *insn, enum counter c, uint64_t n)
{
    qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &counts[c], n);
}

/* What one MIPS32 instruction word is, by its major opcode (bits 31-26) and,
 * for the SPECIAL groups, its function field. A pair lwl/lwr moves one
 * unaligned word, so each half counts two bytes. */
static void classify(struct qemu_plugin_insn *insn, uint32_t w)
{
    unsigned op = w >> 26, rt = (w >> 16) & 31, fn = w & 63;
    unsigned load = 0, store = 0;
    switch (op) {
    case 0x20: case 0x24: load = 1; break;                /* lb lbu */
    case 0x21: case 0x25: load = 2; break;                /* lh lhu */
    case 0x23: case 0x30: case 0x31: load = 4; break;     /* lw ll lwc1 */
    case 0x35: load = 8; break;                           /* ldc1 */
    case 0x22: case 0x26: load = 2; count(insn, UNALIGNED, 1); break; /* lwl lwr */
    case 0x28: store = 1; break;                          /* sb */
    case 0x29: store = 2; break;                          /* sh */
    case 0x2b: case 0x38: case 0x39: store = 4; break;    /* sw sc swc1 */
    case 0x3d: store = 8; break;                          /* sdc1 */
    case 0x2a: case 0x2e: store = 2; count(insn, UNALIGNED, 1); break; /* swl swr */
    case 0x00:                                            /* SPECIAL */
        if (fn >= 0x18 && fn <= 0x1b)                     /* mult multu div divu */
            count(insn, MULDIV, 1);
        else if (fn == 0x09)                              /* jalr */
            count(insn, CALLS, 1);
        else if (fn == 0x08)                              /* jr */
            count(insn, BRANCHES, 1);
        break;
    case 0x1c:                                            /* SPECIAL2: madd maddu mul msub msubu */
        if (fn <= 0x02 || fn == 0x04 || fn == 0x05)
            count(insn, MULDIV, 1);
        break;
    case 0x03: count(insn, CALLS, 1); break;              /* jal */
    case 0x01:                                            /* REGIMM: bltzal bgezal (bal) call */
        count(insn, rt >= 0x10 && rt <= 0x13 ? CALLS : BRANCHES, 1);
        break;
    case 0x02: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x14: case 0x15: case 0x16: case 0x17:           /* j, beq..bgtz and their -likely forms */
        count(insn, BRANCHES, 1);
        break;
    }
    if (load) {
        count(insn, LOADS, 1);
        count(insn, LOAD_BYTES, load);
    }
    if (store) {
        count(insn, STORES, 1);
        count(insn, STORE_BYTES, store);
    }
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        count(insn, INSN, 1);
        if (qemu_plugin_insn_size(insn) == 4) {
            const unsigned char *b = qemu_plugin_insn_data(insn);
            /* The guest is big-endian. */
            classify(insn, (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
        }
    }
}

static void print_counts(const char *tag, const uint64_t *base)
{
    fputs(tag, out);
    for (int c = 0; c < N_COUNTERS; c++)
        fprintf(out, " %s=%" PRIu64, counter_names[c], counts[c] - (base ? base[c] : 0));
    fputc('\n', out);
    fflush(out);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                       uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    (void)id, (void)vcpu, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num != SYS_CLOSE_O32)
        return;
    int32_t fd = (int32_t)a1;
    if (fd == MARK_START) {
        memcpy(region_start, counts, sizeof counts);
        in_region = 1;
    } else if (fd == MARK_STOP && in_region) {
        char tag[32];
        snprintf(tag, sizeof tag, "region %d", region_number++);
        print_counts(tag, region_start);
        in_region = 0;
    }
}

static void on_run_end(qemu_plugin_id_t id, void *data)
{
    (void)id, (void)data;
    print_counts("total", NULL);
    if (out != stderr)
        fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    out = stderr;
    if (strcmp(info->target_name, "mips") != 0) {
        fprintf(stderr, "mipscount: counts 32-bit big-endian MIPS guests, not %s\n", info->target_name);
        return -1;
    }
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out = fopen(argv[i] + 4, "w");
            if (!out) {
                perror(argv[i] + 4);
                return -1;
            }
        } else {
            fprintf(stderr, "mipscount: unknown option %s\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, on_run_end, NULL);
    return 0;
}
