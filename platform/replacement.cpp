// Replacing a file whole, the same on every host: one replacement at a
// time, the way chosen at the open and followed to its commit or discard,
// what is left of it released, and the name a new file takes. Each host
// looks at the target, makes the new file and puts it in the target's
// place (its replacement*.cpp).
#include "platform/replacement.h"

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace platform::replacing {

char kept[kept_max + 1];

namespace {

#if defined(_WIN32)
// The host's names are blind to case: one case makes more of them differ.
constexpr char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
#else
constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
#endif
constexpr std::uint64_t letter_count = sizeof letters - 1;

std::uint64_t next_random()
{
    static std::uint64_t state = 0;
    if (state == 0)
        state = (name_seed() ^ reinterpret_cast<std::uintptr_t>(&state)) | 1;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

template <typename Char>
void make_name(const Char* base, Char* out)
{
    std::size_t n = 0;
    while (n < base_max && base[n] != 0)
        ++n;
    out[0] = '.';
    for (std::size_t i = 0; i < n; ++i)
        out[1 + i] = base[i];
    out[1 + n] = '.';
    std::uint64_t bits = next_random();
    for (std::size_t i = 0; i < tail_length; ++i, bits /= letter_count)
        out[2 + n + i] = static_cast<Char>(letters[bits % letter_count]);
    out[2 + n + tail_length] = 0;
}

void discard_at_exit()
{
    discard_replacement();
}

}  // namespace

void new_name(const char* base, char* out)
{
    make_name(base, out);
}

void new_name(const wchar_t* base, wchar_t* out)
{
    make_name(base, out);
}

}  // namespace platform::replacing

namespace platform {

using namespace replacing;

int open_replacement(const char* name)
{
    end_held_back();
    {
        held_lock hold;
        if (held_way() != way::none) {
            errno = EBUSY;
            return -1;
        }
        kept[0] = '\0';
    }
    static bool hooked = false;
    if (!hooked)
        hooked = std::atexit(discard_at_exit) == 0;
    arm();
    int fd;
    {
        held_lock hold;
        fd = open_held(name);
        if (fd < 0) {
            int error = errno;
            // A direct write failed before it emptied the target.
            release(held_way() == way::direct);
            errno = error;
        }
    }
    disarm_if_idle();
    return fd;
}

int commit_replacement()
{
    bool done = false;
    {
        held_lock hold;
        way how = held_way();
        if (how == way::none)
            return -1;
        if (begin_commit(how)) {
            switch (how) {
            case way::none: break;
            case way::device: done = true; break;
            case way::rename: done = commit_rename(); break;
            case way::staged: done = commit_staged(); break;
            case way::direct: done = commit_direct(); break;
            }
        }
        release(true);
        end_commit();
    }
    disarm_if_idle();
    return done ? 0 : -1;
}

const char* kept_replacement()
{
    held_lock hold;
    return kept[0] != '\0' ? kept : nullptr;
}

void discard_replacement()
{
    {
        held_lock hold;
        release(false);
    }
    disarm_if_idle();
    end_held_back();
}

}  // namespace platform
