// Reads words 0x00-0x3F of a gigabit adapter's EEPROM through the EEPROM read
// register (EERD) of its register BAR, mapped through the sysfs resource0
// file. The guest checks use it to see what ostrel did to the EEPROM without
// trusting ostrel's own reading of it.
//
// Usage: eeprom-reader /sys/bus/pci/devices/SSSS:BB:DD.F
// Prints the 64 words in hexadecimal on one line, then their 16-bit sum on a
// second line. Exit status 0 when every word was read, 1 otherwise.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kEerd = 0x14, kWords = 0x40, kPolls = 1000000 };

// How EERD is laid out differs between the older and the newer parts.
struct eerd_layout {
    unsigned device_id;
    unsigned address_shift;
    uint32_t done_bit;
};

static const struct eerd_layout kLayouts[] = {
    {0x100E, 8, 1u << 4},
    {0x10D3, 2, 1u << 1},
};

static int read_hex_file(const char* directory, const char* name, unsigned* value) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", directory, name);
    FILE* file = fopen(path, "r");
    if (file == NULL) return -1;
    int matched = fscanf(file, "%x", value);
    fclose(file);
    return matched == 1 ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /sys/bus/pci/devices/SSSS:BB:DD.F\n", argv[0]);
        return 2;
    }
    const char* directory = argv[1];
    unsigned device_id = 0;
    if (read_hex_file(directory, "device", &device_id) != 0) {
        fprintf(stderr, "eeprom-reader: cannot read the device ID of %s\n", directory);
        return 1;
    }
    const struct eerd_layout* layout = NULL;
    for (size_t i = 0; i < sizeof(kLayouts) / sizeof(kLayouts[0]); ++i) {
        if (kLayouts[i].device_id == device_id) layout = &kLayouts[i];
    }
    if (layout == NULL) {
        fprintf(stderr, "eeprom-reader: no EERD layout for device 0x%04X\n", device_id);
        return 1;
    }

    char path[512];
    snprintf(path, sizeof(path), "%s/resource0", directory);
    int fd = open(path, O_RDWR);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size < kEerd + 4) {
        perror(path);
        return 1;
    }
    volatile uint32_t* registers =
        mmap(NULL, (size_t)status.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (registers == MAP_FAILED) {
        perror("mmap");
        return 1;
    }

    uint16_t words[kWords];
    uint16_t sum = 0;
    for (unsigned word = 0; word < kWords; ++word) {
        registers[kEerd / 4] = (word << layout->address_shift) | 1u;
        uint32_t value = 0;
        int polls = 0;
        do {
            value = registers[kEerd / 4];
        } while ((value & layout->done_bit) == 0 && ++polls < kPolls);
        if ((value & layout->done_bit) == 0) {
            fprintf(stderr, "eeprom-reader: word 0x%02X: EERD never signalled done (0x%08X)\n", word, value);
            return 1;
        }
        words[word] = (uint16_t)(value >> 16);
        sum = (uint16_t)(sum + words[word]);
    }
    munmap((void*)registers, (size_t)status.st_size);
    close(fd);

    for (unsigned word = 0; word < kWords; ++word) printf("%04X%c", words[word], word + 1 < kWords ? ' ' : '\n');
    printf("%04X\n", sum);
    return 0;
}
