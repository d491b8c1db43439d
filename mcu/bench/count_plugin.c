/* Instruction counter for qemu-system (TCG plugin, API version 1, as in
   qemu 7.2). Every translated block adds its instruction count to a total
   when it runs; each time the instruction at the marker address executes
   the running total is printed as "mark TOTAL". The firmware calls its
   marker function right before and after each measured decode, so the
   difference of two marks is the instructions of that decode (plus a call
   and return, the same for every decode). Counts do not depend on the host
   or its load.

   With profile=K the plugin also counts the instructions of each translated
   block between the K-th and (K+1)-th marks (K from 0) and prints them at
   exit as "block ADDR INSNS" lines; scripts/mcu_profile.sh sums them per
   function.

   Build: gcc -shared -fPIC -fvisibility=hidden -O2 count_plugin.c -o libcount.so
   Run:   qemu-system-... -plugin ./libcount.so,mark=0xADDR -d plugin -D counts.txt ...

   Debian installs no plugin header, so the few API functions used are
   declared here as the plugin API documents them. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*tb_trans_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*vcpu_udata_cb)(unsigned int vcpu_index, void *userdata);
typedef void (*udata_cb)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *insn, vcpu_udata_cb cb,
                                            enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, udata_cb cb, void *userdata);
void qemu_plugin_outs(const char *string);

EXPORT int qemu_plugin_version = 1;

static uint64_t total;   /* one vCPU: the boards used here have one core */
static uint64_t mark_addr;

/* Profile: one counter per translated block (a block translated again gets
   another), snapshotted at the window's first mark and read at its second. */
struct block {
    uint64_t vaddr, insns, at_start, in_window;
};
static struct block **blocks;
static size_t n_blocks, cap_blocks;
static long profile_mark = -1;
static long marks_seen;

static void on_mark(unsigned int vcpu_index, void *userdata) {
    char line[64];
    (void)vcpu_index;
    (void)userdata;
    size_t i;
    snprintf(line, sizeof line, "mark %" PRIu64 "\n", total);
    qemu_plugin_outs(line);
    for (i = 0; i < n_blocks; i++) {
        if (marks_seen == profile_mark) blocks[i]->at_start = blocks[i]->insns;
        if (marks_seen == profile_mark + 1) blocks[i]->in_window = blocks[i]->insns - blocks[i]->at_start;
    }
    marks_seen++;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    size_t i, n = qemu_plugin_tb_n_insns(tb);
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &total, n);
    if (profile_mark >= 0) {
        struct block *b = calloc(1, sizeof *b);
        if (n_blocks == cap_blocks) {
            cap_blocks = cap_blocks ? 2 * cap_blocks : 1024;
            blocks = realloc(blocks, cap_blocks * sizeof *blocks);
        }
        if (!b || !blocks) abort();
        b->vaddr = qemu_plugin_tb_vaddr(tb);
        blocks[n_blocks++] = b;
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->insns, n);
    }
    for (i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        if (mark_addr && qemu_plugin_insn_vaddr(insn) == mark_addr)
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_mark, QEMU_PLUGIN_CB_NO_REGS, NULL);
    }
}

static void on_qemu_exit(qemu_plugin_id_t id, void *userdata) {
    char line[64];
    (void)id;
    (void)userdata;
    size_t i;
    snprintf(line, sizeof line, "total %" PRIu64 "\n", total);
    qemu_plugin_outs(line);
    for (i = 0; i < n_blocks; i++) {
        if (!blocks[i]->in_window) continue;
        snprintf(line, sizeof line, "block 0x%" PRIx64 " %" PRIu64 "\n", blocks[i]->vaddr, blocks[i]->in_window);
        qemu_plugin_outs(line);
    }
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    int i;
    (void)info;
    for (i = 0; i < argc; i++) {
        if (strncmp(argv[i], "mark=", 5) == 0) {
            mark_addr = strtoull(argv[i] + 5, NULL, 0);
        } else if (strncmp(argv[i], "profile=", 8) == 0) {
            profile_mark = strtol(argv[i] + 8, NULL, 0);
        } else {
            fprintf(stderr, "count plugin: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_qemu_exit, NULL);
    return 0;
}
