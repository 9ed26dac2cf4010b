// Test support: story images, a machine started on them, command runs.
#include "support/machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <tuple>

#include "base/utf8.h"
#include "core/extern.h"
#include "core/interpre.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/bccio.h"
#include "text/text.h"

namespace corvek::test {

namespace {

// The units of the header's file length.
int length_units(int version) { return version <= 3 ? 2 : (version <= 5 ? 4 : 8); }

} // namespace

// Writes only the header and an empty dictionary; code, objects and strings are left to the test.
// The header writes go through at(), so an image under 0x1C bytes throws std::out_of_range here.
story_image::story_image(int v, std::size_t size) : bytes(size, 0), version(v) {
    const int scaler = length_units(v);
    byte(0x00, static_cast<std::uint8_t>(v));
    word(0x02, 1); // release
    word(0x04, RESIDENT_END);
    // Version 6 starts in a main routine: one without locals at CODE.
    word(0x06, v == 6 ? packed(CODE) : CODE);
    word(0x08, DICTIONARY);
    word(0x0A, OBJECTS);
    word(0x0C, GLOBALS);
    word(0x0E, DYNAMIC_END);
    word(0x18, ABBREVIATIONS);
    // The length is kept in units, not bytes: the default 0x4000 bytes give 0x2000 in version 3,
    // 0x1000 in version 5 and 0x0800 in version 8. A size that is no multiple of the unit is
    // rounded down.
    word(0x1A, static_cast<std::uint16_t>(size / scaler));
    // An empty dictionary: no separators, entry size 7 or 9, no entries.
    if (size >= DICTIONARY + 4) {
        // An image shorter than 0x0C04 bytes still names DICTIONARY in its header but gets no
        // table there.
        byte(DICTIONARY, 0);
        byte(DICTIONARY + 1, v <= 3 ? 7 : 9);
        word(DICTIONARY + 2, 0);
    }
}

// Story words are big-endian. at() makes an address past the image throw instead of reading beyond
// the vector.
std::uint16_t story_image::get_word(std::uint32_t a) const {
    return static_cast<std::uint16_t>((bytes.at(a) << 8) | bytes.at(a + 1));
}

story_image& story_image::byte(std::uint32_t a, std::uint8_t v) {
    bytes.at(a) = v;
    return *this;
}

// High byte first: 0x1234 puts 0x12 at a and 0x34 at a + 1. Returns the image, as the other
// writers do, so that calls can be chained.
story_image& story_image::word(std::uint32_t a, std::uint16_t v) {
    bytes.at(a) = static_cast<std::uint8_t>(v >> 8);
    bytes.at(a + 1) = static_cast<std::uint8_t>(v);
    return *this;
}

story_image& story_image::code(std::uint32_t a, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values)
        bytes.at(a++) = v;
    return *this;
}

story_image& story_image::code(std::uint32_t a, const std::vector<std::uint8_t>& values) {
    for (std::uint8_t v : values)
        bytes.at(a++) = v;
    return *this;
}

// Stores the characters as raw bytes, with no Z-encoding and no length; use code with zstring for
// a string the machine is to decode.
story_image& story_image::text(std::uint32_t a, const std::string& s) {
    for (char c : s)
        bytes.at(a++) = static_cast<std::uint8_t>(c);
    return *this;
}

// Call it after the last change to the image, since later writes do not update the sum. The
// header's 64 bytes are left out, so storing the result at 0x1C does not alter what was summed.
story_image& story_image::checksum() {
    const int scaler = length_units(version);
    std::uint32_t length = static_cast<std::uint32_t>(get_word(0x1A)) * scaler;
    std::uint16_t sum = 0;
    // The length comes from the header, which a test may have overwritten with a larger value; the
    // second bound keeps the unchecked index inside the image. The sum wraps at 65536.
    for (std::uint32_t i = 64; i < length && i < bytes.size(); ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return word(0x1C, sum);
}

// The divisor is not that of the file length: version 6 packs by 4 but counts its length in
// eights. HIGH, 0x2000, packs to 0x1000 in version 3, 0x0800 in version 5 and 0x0400 in version 8.
// An address that is no multiple of the divisor loses its remainder.
std::uint16_t story_image::packed(std::uint32_t a) const {
    const int scaler = version <= 3 ? 2 : (version == 8 ? 8 : 4);
    return static_cast<std::uint16_t>(a / scaler);
}

// 0x10 names variable 16, the first global. 0xCA has bit 7 set (branch when true), bit 6 set (a
// one-byte branch) and 10 in the low six bits, so a taken branch lands at STORE_BRANCH_AT + 2 + 10
// - 2.
void put_store_branch(story_image& image) { image.code(STORE_BRANCH_AT, {0x10, 0xCA}); }

// Needs a loaded story that put_store_branch has prepared. The handler reads the store byte and
// the branch byte through pc, so pc at exactly + 2 afterwards means the branch was not taken. Use
// it only for handlers that do both, because any other final pc counts as a branch.
handler_result store_and_branch(const std::function<void()>& handler) {
    pc = STORE_BRANCH_AT;
    handler();
    return {get_word(GLOBALS), pc != STORE_BRANCH_AT + 2};
}

std::vector<std::uint8_t> blorb_of(const std::vector<std::uint8_t>& story, const std::string& type) {
    auto put32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // The length field leaves out the pad byte, while the next chunk starts after it: 13 bytes of
    // data are recorded as 13 and take up 14.
    auto put_chunk = [&](std::vector<std::uint8_t>& b, const std::string& chunk_type,
                         const std::vector<std::uint8_t>& data) {
        b.insert(b.end(), chunk_type.begin(), chunk_type.end());
        put32(b, static_cast<std::uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        if (data.size() & 1)
            b.push_back(0);
    };
    // The second picture is longer than a page, so that a read running past
    // the story would find bytes.
    const std::vector<std::uint8_t> picture_1(13, 0x89), picture_2(513, 0xFF);
    // FORM header 12, RIdx header 8, count 4 and three entries of 12: the
    // first picture's chunk starts at 60, the story's at 60 + 8 + 14.
    const std::uint32_t first = 60;
    const std::uint32_t story_at = first + 8 + 14;
    // Rounds the story up to an even length, as put_chunk pads it: a story of 5 bytes takes 6, so
    // the second picture's chunk starts at 82 + 8 + 6 = 96.
    const std::uint32_t last = story_at + 8 + static_cast<std::uint32_t>((story.size() + 1) & ~std::size_t{1});
    std::vector<std::uint8_t> index;
    put32(index, 3);
    // Offsets count from the start of the file to each chunk's type. They are worked out before
    // any chunk is written, so they hold only while the put_chunk calls below keep this order and
    // picture_1 its size; the BLORB_ constants in machine.h depend on the same layout.
    for (auto [usage, number, offset] : {std::tuple<const char*, std::uint32_t, std::uint32_t>{"Pict", 1, first},
                                         {"Exec", 0, story_at},
                                         {"Pict", 2, last}}) {
        index.insert(index.end(), usage, usage + 4);
        put32(index, number);
        put32(index, offset);
    }
    // The form type belongs to the body, so the length after FORM counts these four bytes but not
    // the eight before them.
    std::vector<std::uint8_t> body{'I', 'F', 'R', 'S'};
    put_chunk(body, "RIdx", index);
    put_chunk(body, "PNG ", picture_1);
    put_chunk(body, type, story);
    put_chunk(body, "JPEG", picture_2);
    std::vector<std::uint8_t> file{'F', 'O', 'R', 'M'};
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Uses single shifts only, with no shift locks and no abbreviations, so the result can be longer
// than an encoder that uses them would give. Nothing is cut: the string takes as many words as it
// needs.
std::vector<std::uint8_t> zstring(const std::string& s, int version) {
    static const std::string a2 = version == 1 ? " 0123456789.,!?_#'\"/\\<-:()"
                                               : " \n0123456789.,!?_#'\"/\\-:()";
    std::vector<int> z;
    for (char c : s) {
        if (c == ' ') {
            z.push_back(0);
        } else if (c >= 'a' && c <= 'z') {
            z.push_back(c - 'a' + 6);
        } else if (c >= 'A' && c <= 'Z') {
            z.push_back(version <= 2 ? 2 : 4);
            z.push_back(c - 'A' + 6);
        } else {
            std::size_t k = a2.find(c, 1);
            if (k != std::string::npos && !(c == '\n' && version == 1)) {
                z.push_back(version <= 2 ? 3 : 5);
                z.push_back(static_cast<int>(k) + 6);
            } else {
                // The ten-bit escape: a shift to A2, then 6, then the code's upper three and lower
                // five bits. '@' is 0x40, so it ends in 2 and 0.
                z.push_back(version <= 2 ? 3 : 5);
                z.push_back(6);
                z.push_back((static_cast<unsigned char>(c) >> 5) & 7);
                z.push_back(c & 0x1F);
            }
        }
    }
    // An empty string still has to give one word to carry the end bit: three 5s, 0x94A5.
    while (z.empty() || z.size() % 3 != 0)
        z.push_back(5);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < z.size(); i += 3) {
        int w = (z[i] << 10) | (z[i + 1] << 5) | z[i + 2];
        if (i + 3 == z.size())
            w |= 0x8000;
        out.push_back(static_cast<std::uint8_t>(w >> 8));
        out.push_back(static_cast<std::uint8_t>(w));
    }
    return out;
}

// The folder is made on the first call and shared by the whole process; a forked child inherits
// its name.
std::string temp_dir() {
    static std::string dir;
    if (dir.empty()) {
        char templ[] = "/tmp/corvek-test-XXXXXX";
        if (!mkdtemp(templ))
            throw std::runtime_error("mkdtemp failed");
        dir = templ;
        // Death tests fork: only the process that made the folder removes it.
        static const pid_t owner = getpid();
        // Built after dir and therefore destroyed before it, so the path is still there to be read
        // at exit.
        static struct cleanup {
            ~cleanup() {
                if (getpid() != owner)
                    return;
                // The overload taking an error code keeps a failed removal from throwing out of a
                // destructor.
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } remover;
    }
    return dir;
}

// home_ is declared before dir_ and so records the old directory before the body changes it.
// Without a name this needs a running test, as current_test_info() is null outside one. An
// existing folder of the same name is reused along with its files.
test_directory::test_directory(const std::string& name)
    : home_(std::filesystem::current_path()),
      dir_(temp_dir() + "/" +
           (name.empty() ? ::testing::UnitTest::GetInstance()->current_test_info()->name() : name)) {
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
}

test_directory::~test_directory() { std::filesystem::current_path(home_); }

std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string path = temp_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string file_text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// A file that cannot be opened gives an empty vector, just as an empty file does, so a caller that
// indexes the result must check its size first.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {

// The counter gives each image its own file, such as story1.z3 and then story2.z5, so a second
// story in a test never overwrites the first.
std::string story_path(const story_image& image) {
    static int counter = 0;
    return write_file("story" + std::to_string(++counter) + ".z" + std::to_string(image.version),
                      image.bytes);
}

} // namespace

// The block limit has to be set after the reset and before load_cache. The 80 columns are set by
// hand because initialize_screen does not run here.
void load_story(const story_image& image, std::uint32_t cache_blocks) {
    reset_machine();
    memory.cache_block_limit = cache_blocks;
    open_story(story_path(image).c_str());
    read_story_header(1, 8);
    screen.screen_cols = 80;
    load_cache();
}

void start_machine(const story_image& image, int rows, int cols) {
    start_machine_file(story_path(image), rows, cols);
}

void run() { interpret(); }

std::string utf8(const char32_t* text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        put_utf8(out, text[i]);
    return out;
}

std::string utf8(const char32_t* text) { return utf8(text, std::char_traits<char32_t>::length(text)); }

std::string screen_row(int row) {
    std::string s = platform::memory_row_text(row);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Line ends and blank rows wait in pending until a row with text follows. Rows "a", "", "b", ""
// give "a\n\nb", without a final line end.
std::string screen_text() {
    platform::text_info info{};
    platform::gettextinfo(&info);
    std::string all;
    std::string pending;
    for (int r = 1; r <= info.screenheight; ++r) {
        std::string row = screen_row(r);
        pending += row;
        if (!row.empty()) {
            all += pending;
            pending.clear();
        }
        pending += "\n";
    }
    return all;
}

// execvp returns only on failure. _exit then ends the child without running the exit handlers it
// inherited from the test process.
void exec_command(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

sigpipe_ignored::sigpipe_ignored() : old_(std::signal(SIGPIPE, SIG_IGN)) {}

sigpipe_ignored::~sigpipe_ignored() { std::signal(SIGPIPE, old_); }

// Feeds the input and drains both outputs in one poll loop: writing everything first could block
// for good, with the child stuck on a full output pipe and the parent on a full input pipe.
run_result run_command(const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::string>& env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep its copy of in_pipe[1], or its standard input would never reach
        // an end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        exec_command(args);
    }
    // While the parent held the write ends, read would never return 0 and the loop below would not
    // finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The child may end between the poll and the write: the write then fails.
    const sigpipe_ignored guard;
    // poll only promises room for some bytes; a blocking write of a long input would wait for the
    // child to read the rest.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    run_result result{0, "", ""};
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0)
            break;
        char buf[4096];
        // POLLHUP can arrive with data still in the pipe, so reading goes on until read returns 0.
        if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(out_pipe[0], buf, sizeof buf);
            if (k <= 0) out_open = false; else result.out.append(buf, static_cast<std::size_t>(k));
        }
        if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(err_pipe[0], buf, sizeof buf);
            if (k <= 0) err_open = false; else result.err.append(buf, static_cast<std::size_t>(k));
        }
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = (fds[in_i].revents & POLLOUT)
                            ? write(in_fd, input.data() + written, input.size() - written)
                            : -1;
            if (k > 0) written += static_cast<std::size_t>(k);
            // Closing the pipe once all is written gives the child its end of input; a failed
            // write, or a reader that has gone, ends the feeding early.
            if (k < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number, as in a shell: 134 for SIGABRT.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> v6_split_screen(const std::string& typed) {
    const std::string typed_count = "You typed " + std::to_string(typed.size()) + " characters.";
    return {
        "  Status: the split screen",
        std::string(69, ' ') + "Right",
        "",
        "     This paragraph is long enough to wrap between the margins of window 0,",
        "     which leave five columns free on either side until the newline",
        "     interrupt takes them away, after which the text runs on across the whole",
        "width of the window as it would without any margins at all.",
        "",
        "Type a word: " + typed,
        typed_count + std::string(49 - typed_count.size(), ' ') + "A box of three rows,",
        std::string(49, ' ') + " wrapped at its edge",
        std::string(49, ' ') + ": this text is too l",
    };
}

std::string corvek_binary() { return CORVEK_BINARY; }

std::string source_path(const std::string& relative) {
    return std::string(CORVEK_SOURCE_DIR) + "/" + relative;
}

std::string corpus_path(const std::string& name) {
    std::string path = std::string(CORVEK_SOURCE_DIR) + "/../shared/corpus/" + name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

} // namespace corvek::test
