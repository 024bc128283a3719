-- The cutting of live byte streams into pieces (run with luajit from the player-host folder).
-- Nothing here connects anywhere.
package.path = "relay/?.lua;" .. package.path
local live = require "live"
local failures, count = 0, 0

local function check(ok, what)
    count = count + 1
    if not ok then
        failures = failures + 1
        io.stderr:write("FAIL: ", what, "\n")
    end
end

local function bytes(...) return string.char(...) end
local function padded(head, filler)
    return head .. string.rep(string.char(filler or 0xFF), 188 - #head)
end

-- A TS stream: the PAT names the PMT at 0x100, the PMT names H.264 video at 0x101 and AAC at 0x102.
local PAT = padded(bytes(0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                         0x00, 0x01, 0xE1, 0x00, 0, 0, 0, 0))
local PMT = padded(bytes(0x47, 0x41, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00,
                         0xE1, 0x01, 0xF0, 0x00, 0x1B, 0xE1, 0x01, 0xF0, 0x00, 0x0F, 0xE1, 0x02, 0xF0, 0x00, 0, 0, 0, 0))
-- A packet starting a unit, with the random access indicator or without.
local function start(pid, random_access)
    return padded(bytes(0x47, 0x40 + math.floor(pid / 256), pid % 256, 0x30, 0x01, random_access and 0x40 or 0x00))
end
local function more(pid) return padded(bytes(0x47, math.floor(pid / 256), pid % 256, 0x10)) end

local KEY, VIDEO, AUDIO_KEYLIKE = start(0x101, true), start(0x101, false), start(0x102, true)
local STREAM = PAT .. PMT .. KEY .. more(0x101) .. AUDIO_KEYLIKE .. VIDEO .. more(0x101) .. KEY .. more(0x101) .. VIDEO

-- Fed in chunks of every size, joined mid-packet (40 bytes of a packet before): cut at the two
-- key frames of the video only, with every whole packet kept in order.
for _, size in ipairs({ 1, 100, 1316, #STREAM + 40 }) do
    local cutter = live.cutter()
    local joined = string.rep("\0", 40) .. STREAM
    local closed = {}
    local ok = true
    for at = 1, #joined, size do ok = cutter:feed(joined:sub(at, at + size - 1), 0, closed) and ok end
    cutter:flush(closed)
    local keys, all = {}, {}
    for _, piece in ipairs(closed) do
        keys[#keys + 1] = piece.key and "key" or "-"
        all[#all + 1] = piece.bytes
    end
    check(ok and cutter.kind == "ts", "TS read in chunks of " .. size)
    check(table.concat(keys, " ") == "- key key", "TS cut at video key frames, chunks of " .. size .. ": " .. table.concat(keys, " "))
    check(table.concat(all) == STREAM, "TS kept whole, chunks of " .. size)
end

-- A piece is handed out after 0.2 s even without a key frame.
do
    local cutter, closed = live.cutter(), {}
    cutter:feed(PAT .. PMT .. KEY, 0, closed)
    cutter:feed(more(0x101), 0.25, closed)
    check(#closed == 2 and closed[2].key and #closed[2].bytes == 2 * 188, "a piece older than 0.2 s is handed out")
end

-- FLV: header, metadata, AVC and AAC configuration, then frames; a viewer who joins gets the head.
local function tag(kind, data)
    local size = #data
    local body = bytes(kind, math.floor(size / 65536), math.floor(size / 256) % 256, size % 256, 0, 0, 0, 0, 0, 0, 0) .. data
    local whole = #body
    return body .. bytes(math.floor(whole / 16777216), math.floor(whole / 65536) % 256, math.floor(whole / 256) % 256, whole % 256)
end
local HEADER = "FLV" .. bytes(1, 5, 0, 0, 0, 9, 0, 0, 0, 0)
local META, AVC, AAC = tag(18, "meta"), tag(9, bytes(0x17, 0, 1, 2)), tag(8, bytes(0xAF, 0, 1, 2))
local KEYFRAME, FRAME, SOUND = tag(9, bytes(0x17, 1, 9, 9)), tag(9, bytes(0x27, 1, 9)), tag(8, bytes(0xAF, 1, 7))
do
    local cutter, closed = live.cutter(), {}
    local stream = HEADER .. META .. AVC .. AAC .. KEYFRAME .. SOUND .. FRAME .. KEYFRAME .. FRAME
    for at = 1, #stream, 7 do check(cutter:feed(stream:sub(at, at + 6), 0, closed), "FLV read") end
    cutter:flush(closed)
    check(cutter.kind == "flv" and #closed == 3 and closed[2].key and closed[3].key, "FLV cut at key frames")
    check(cutter:join_head() == HEADER .. META .. AVC .. AAC, "FLV join head")
    check(closed[3].bytes == KEYFRAME .. FRAME, "FLV piece")
end

-- What is no live stream: a playlist, a page, an MP4 file, TS that loses its sync for good.
for _, case in ipairs({ { "#EXTM3U\n#EXT-X-VERSION:3\n" .. string.rep("x", 600), "playlist" },
                        { "<html>" .. string.rep(" ", 600), "page" },
                        { bytes(0, 0, 0, 0x20) .. "ftypisom" .. string.rep("\0", 600), "MP4" },
                        { PAT .. PMT .. string.rep("\1", 188 * 4), "TS without sync" } }) do
    local cutter, closed = live.cutter(), {}
    check(not cutter:feed(case[1], 0, closed), case[2] .. " is no live stream")
end
check(live.kind_of("FL") == nil and live.kind_of("FX") == "other" and live.kind_of("G") == nil, "first bytes")

print(("live pieces: %d checks, %d failed"):format(count, failures))
os.exit(failures == 0 and 0 or 1)
