-- Live byte streams (MPEG-TS, as udpxy and many servers send it, and HTTP-FLV): an answer without
-- an end, which the engine cannot read while it arrives. One fetch per stream on this host, made by
-- whichever worker a viewer asked first, reads it and cuts it into numbered pieces (a new one at
-- every video key frame, else every 0.2 s) kept a few seconds in memory all workers share; a page
-- asks for the pieces one by one, each request held until its piece exists.
--
-- The fetch is a request to this host's own relay, so every rule of the relay holds on this path
-- unchanged: scope, the channel's request options, parents, redirects, verdicts.
local bit = require "bit"
local band, rshift = bit.band, bit.rshift
local byte, sub = string.byte, string.sub

local _M = {}

local TS_PACKET = 188
local TS_SYNC = 0x47
local PIECE_SECONDS = 0.2
local MAX_FLV_TAG_BYTES = 16 * 1024 * 1024

-- The cutter: bytes in, pieces out. Nothing here needs nginx (tests/live-test.lua runs it).

-- The offset (1-based) of the first TS packet from `from` on: a sync byte the next two packets' confirm.
local function ts_sync_offset(bytes, from)
    for at = from, from + TS_PACKET - 1 do
        if at + 2 * TS_PACKET > #bytes then return nil end
        if byte(bytes, at) == TS_SYNC and byte(bytes, at + TS_PACKET) == TS_SYNC and
           byte(bytes, at + 2 * TS_PACKET) == TS_SYNC then
            return at
        end
    end
    return nil
end

local function big_endian(bytes, at, count)
    local value = 0
    for i = 0, count - 1 do value = value * 256 + byte(bytes, at + i) end
    return value
end

-- MPEG-1/2 video, MPEG-4 part 2, H.264, H.265, and the AVS/AVS+ types some Chinese feeds use.
local VIDEO_STREAM_TYPES = { [0x01] = true, [0x02] = true, [0x10] = true, [0x1B] = true, [0x24] = true,
                             [0x42] = true, [0xD2] = true }

-- "ts", "flv", "other", or nil while the first bytes cannot tell.
function _M.kind_of(first)
    if #first == 0 then return nil end
    local head = byte(first, 1)
    if head == TS_SYNC then
        if #first <= TS_PACKET then return nil end
        return byte(first, TS_PACKET + 1) == TS_SYNC and "ts" or "other"
    end
    if head == byte("F") then
        if #first < 3 then
            if sub("FLV", 1, #first) == first then return nil end
            return "other"
        end
        return sub(first, 1, 3) == "FLV" and "flv" or "other"
    end
    return "other"
end

local Cutter = {}
Cutter.__index = Cutter

function _M.cutter()
    return setmetatable({ pending = "", next = 0, pmt_pid = -1, video_pid = -1, open = nil }, Cutter)
end

function Cutter:flush(closed)
    local open = self.open
    if not open then return end
    closed[#closed + 1] = { number = open.number, arrived = open.arrived, key = open.key,
                            bytes = table.concat(open.parts) }
    self.open = nil
end

function Cutter:append(unit, key, now, closed)
    if key then self:flush(closed) end
    if not self.open then
        self.open = { number = self.next, arrived = now, key = key, parts = {} }
        self.next = self.next + 1
    end
    local parts = self.open.parts
    parts[#parts + 1] = unit
end

-- The program association table (where the program map is) and the program map (which stream is
-- video), from a packet starting a section. Only the first program counts.
function Cutter:read_ts_tables(bytes, at, pid)
    local start = 4
    if band(byte(bytes, at + 3), 0x20) ~= 0 then start = start + 1 + byte(bytes, at + 4) end
    if start >= TS_PACKET then return end
    start = start + 1 + byte(bytes, at + start)  -- the pointer field
    if start + 12 > TS_PACKET then return end
    local s = at + start  -- the section's first byte
    local length = band(byte(bytes, s + 1), 0x0F) * 256 + byte(bytes, s + 2)
    if length < 9 then return end
    local last = math.min(TS_PACKET - start, 3 + length) - 4  -- before the CRC
    if pid == 0 and byte(bytes, s) == 0x00 then
        for i = 8, last - 4, 4 do
            local program = byte(bytes, s + i) * 256 + byte(bytes, s + i + 1)
            if program ~= 0 then  -- 0 is the network information table
                self.pmt_pid = band(byte(bytes, s + i + 2), 0x1F) * 256 + byte(bytes, s + i + 3)
                return
            end
        end
    elseif pid == self.pmt_pid and byte(bytes, s) == 0x02 then
        local i = 12 + band(byte(bytes, s + 10), 0x0F) * 256 + byte(bytes, s + 11)
        while i + 5 <= last do
            if VIDEO_STREAM_TYPES[byte(bytes, s + i)] then
                self.video_pid = band(byte(bytes, s + i + 1), 0x1F) * 256 + byte(bytes, s + i + 2)
                return
            end
            i = i + 5 + band(byte(bytes, s + i + 3), 0x0F) * 256 + byte(bytes, s + i + 4)
        end
    end
end

function Cutter:feed_ts(now, closed)
    local pending = self.pending
    local at, run = 1, 1  -- `run`: where the packets not yet appended begin
    while #pending - at + 1 >= TS_PACKET do
        if byte(pending, at) ~= TS_SYNC then
            -- Lost sync (a broken datagram): the packets before go as they are, then the next one.
            if at > run then self:append(sub(pending, run, at - 1), false, now, closed) end
            local sync = ts_sync_offset(pending, at)
            if not sync then
                if #pending - at + 1 >= 3 * TS_PACKET then return false end
                run = at
                break
            end
            at, run = sync, sync
        else
            local b1, b2, b3 = byte(pending, at + 1, at + 3)
            local pid = band(b1, 0x1F) * 256 + b2
            local unit_start = band(b1, 0x40) ~= 0
            if unit_start and (pid == 0 or pid == self.pmt_pid) then self:read_ts_tables(pending, at, pid) end
            -- The random access indicator encoders set on a key frame's first packet.
            if unit_start and pid == self.video_pid and band(b3, 0x20) ~= 0 and byte(pending, at + 4) > 0 and
               band(byte(pending, at + 5), 0x40) ~= 0 then
                if at > run then self:append(sub(pending, run, at - 1), false, now, closed) end
                self:append("", true, now, closed)
                run = at
            end
            at = at + TS_PACKET
        end
    end
    if at > run then self:append(sub(pending, run, at - 1), false, now, closed) end
    self.pending = sub(pending, at)
    return true
end

function Cutter:feed_flv(now, closed)
    local pending = self.pending
    local at = 1
    if not self.flv_header then
        if #pending < 9 then return true end
        local header_bytes = big_endian(pending, 6, 4) + 4  -- and the first "previous tag size"
        if header_bytes < 13 or header_bytes > 1024 then return false end
        if #pending < header_bytes then return true end
        self.flv_header = sub(pending, 1, header_bytes)
        at = header_bytes + 1
    end
    while #pending - at + 1 >= 11 do
        local tag_type = band(byte(pending, at), 0x1F)
        local data = big_endian(pending, at + 1, 3)
        local whole = 11 + data + 4
        if data > MAX_FLV_TAG_BYTES or (tag_type ~= 8 and tag_type ~= 9 and tag_type ~= 18) then return false end
        if #pending - at + 1 < whole then break end
        local tag = sub(pending, at, at + whole - 1)
        local key = false
        if tag_type == 18 then
            self.metadata_tag = tag
        elseif data >= 2 and tag_type == 9 then
            local first = byte(tag, 12)
            local codec = band(first, 0x0F)
            local config = (codec == 7 or codec == 12) and byte(tag, 13) == 0
            if config then self.video_config_tag = tag end
            key = not config and rshift(first, 4) == 1
        elseif data >= 2 and tag_type == 8 and rshift(byte(tag, 12), 4) == 10 and byte(tag, 13) == 0 then
            self.audio_config_tag = tag
        end
        self:append(tag, key, now, closed)
        at = at + whole
    end
    self.pending = sub(pending, at)
    return true
end

-- Takes the next bytes; the pieces they close are added to `closed`. False once the stream is
-- found to be neither MPEG-TS nor FLV, or broken beyond reading.
function Cutter:feed(bytes, now, closed)
    if self.failed then return false end
    self.pending = self.pending .. bytes
    if not self.kind then
        -- A stream joined mid-packet is read from its first whole packet on.
        if #self.pending > 0 and byte(self.pending, 1) ~= byte("F") then
            local sync = ts_sync_offset(self.pending, 1)
            if not sync then
                self.failed = #self.pending >= 3 * TS_PACKET
                return not self.failed
            end
            self.pending = sub(self.pending, sync)
        end
        local kind = _M.kind_of(self.pending)
        if not kind then return true end
        if kind == "other" then
            self.failed = true
            return false
        end
        self.kind = kind
    end
    local read
    if self.kind == "ts" then read = self:feed_ts(now, closed) else read = self:feed_flv(now, closed) end
    if not read then
        self.failed = true
        return false
    end
    -- A piece is handed out once it is old enough, so a viewer waits no longer than that for news.
    if self.open and #self.open.parts > 0 and now - self.open.arrived >= PIECE_SECONDS then self:flush(closed) end
    return true
end

-- What a viewer joining an FLV stream needs before its first piece: the header, the metadata and
-- the decoders' configuration. TS carries its tables in the stream.
function Cutter:join_head()
    if self.kind ~= "flv" then return "" end
    return (self.flv_header or "") .. (self.metadata_tag or "") .. (self.video_config_tag or "") ..
           (self.audio_config_tag or "")
end

-- The host's side: pieces in a shared dictionary, one fetch per stream, the viewers' requests.

-- Kept per stream: the last KEPT_SECONDS (never less than from the newest key frame), at most
-- MAX_KEPT_BYTES. A stream nobody asked for in IDLE_SECONDS is closed; a request waits at most
-- HOLD_SECONDS for its piece; a piece further ahead than MOST_PIECES_AHEAD is refused.
local KEPT_SECONDS = 10
local MAX_KEPT_BYTES = 32 * 1024 * 1024
local IDLE_SECONDS = 15
local HOLD_SECONDS = 15
local MOST_PIECES_AHEAD = 200
-- The fetching worker renews its claim on the stream this often; a claim not renewed (the
-- worker died) lapses after OWNER_SECONDS and the next request starts a new fetch.
local OWNER_SECONDS = 5
-- An upstream silent this long has broken off; its end is told to viewers for END_SECONDS.
local SILENT_SECONDS = 20
local END_SECONDS = 5
local MAX_FAILURE_BODY = 64 * 1024
local MAX_REDIRECTS = 5
local WAIT_STEP_SECONDS = 0.05

local function store() return ngx.shared.relay_live end

local function key(kind, id) return kind .. ":" .. id end
local function piece_key(id, number) return "p:" .. id .. ":" .. number end

local function now()
    ngx.update_time()
    return ngx.now()
end

-- The end of a stream, told to every request for it: status, verdict, type and text.
local function end_stream(id, status, verdict, text, content_type)
    local dict = store()
    dict:set(key("e", id), table.concat({ status, verdict or "", content_type or "text/plain; charset=utf-8", text },
                                        "\n"), END_SECONDS)
end

local function forget(id, kept)
    local dict = store()
    for _, piece in ipairs(kept) do dict:delete(piece_key(id, piece.number)) end
    for _, name in ipairs({ "n", "f", "k", "h", "s", "b" }) do dict:delete(key(name, id)) end
end

-- One line of the answer's head, or nil at its end.
local function read_head(sock)
    local status_line, err = sock:receive("*l")
    if not status_line then return nil, err end
    local status = tonumber(status_line:match("^HTTP/%d%.%d (%d%d%d)"))
    if not status then return nil, "not an HTTP answer" end
    local headers = {}
    for _ = 1, 100 do
        local line, why = sock:receive("*l")
        if not line then return nil, why end
        if line == "" then return status, headers end
        local name, value = line:match("^([^:]+):%s*(.-)%s*$")
        if name then headers[name:lower()] = value end
    end
    return nil, "too many header lines"
end

-- Keeps the pieces just closed, drops what is too old or too much, and tells the readers.
local function keep_pieces(id, kept, closed, head, at)
    local dict = store()
    for _, piece in ipairs(closed) do
        -- Kept a little longer than needed: the fetch deletes them itself, this is for a fetch that died.
        dict:set(piece_key(id, piece.number), piece.bytes, 3 * KEPT_SECONDS)
        kept[#kept + 1] = { number = piece.number, arrived = piece.arrived, key = piece.key, size = #piece.bytes }
        kept.bytes = kept.bytes + #piece.bytes
        if piece.key then
            dict:set(key("k", id), piece.number, 3 * KEPT_SECONDS)
            dict:set(key("h", id), head, 3 * KEPT_SECONDS)
        end
        dict:set(key("n", id), piece.number, 3 * KEPT_SECONDS)
        if not dict:get(key("b", id)) then dict:set(key("b", id), piece.arrived, 3 * KEPT_SECONDS) end
    end
    -- Never the newest key frame's piece nor anything after it, unless the bound on bytes says so.
    local newest_key = #kept + 1
    for i = #kept, 1, -1 do
        if kept[i].key then
            newest_key = i
            break
        end
    end
    local dropped = 0
    while #kept - dropped > 1 and ((at - kept[dropped + 1].arrived > KEPT_SECONDS and dropped + 1 < newest_key) or
                                   kept.bytes > MAX_KEPT_BYTES) do
        local piece = kept[dropped + 1]
        dict:delete(piece_key(id, piece.number))
        kept.bytes = kept.bytes - piece.size
        dropped = dropped + 1
    end
    if dropped > 0 then
        for i = 1, #kept - dropped do kept[i] = kept[i + dropped] end
        for i = #kept, #kept - dropped + 1, -1 do kept[i] = nil end
    end
    if kept[1] then dict:set(key("f", id), kept[1].number, 3 * KEPT_SECONDS) end
end

-- The fetch, in a timer of the worker that claimed the stream: the relay address asks this host's
-- own relay, `host`/`port` are where this host took the viewer's request.
local function fetch(premature, id, address, host, port)
    local dict = store()
    local kept = { bytes = 0 }
    local sock
    local function over()
        if sock then sock:close() end
        forget(id, kept)
        dict:delete(key("o", id))
    end
    if premature then return over() end
    local status, headers
    for _ = 0, MAX_REDIRECTS do
        sock = ngx.socket.tcp()
        -- The head may take the relay's own worst case (a name lookup, 5 s to connect, 20 s to answer).
        sock:settimeouts(5000, 5000, 30000)
        local ok, err = sock:connect(host, port)
        if not ok then
            end_stream(id, 502, "unreachable", "relay: could not reach this host's own relay: " .. tostring(err) .. "\n")
            return over()
        end
        sock:send("GET " .. address .. " HTTP/1.0\r\nHost: " .. (host:find(":", 1, true) and "[" .. host .. "]" or host) ..
                  "\r\nUser-Agent: velmo-live-relay\r\n\r\n")
        status, headers = read_head(sock)
        if not status then
            end_stream(id, 502, "unreachable", "relay: the stream's answer broke off: " .. tostring(headers) .. "\n")
            return over()
        end
        -- The relay's redirects lead back into it: followed here, each hop checked by its rules.
        local location = status >= 300 and status < 400 and headers.location
        local next_address = location and (location:match("^https?://[^/]+(/relay/.*)$") or location:match("^(/relay/.*)$"))
        if not next_address then break end
        sock:close()
        address = next_address
    end
    if status < 200 or status >= 300 then
        -- The relay's verdict or the server's error, told to every viewer as it came.
        local body = sock:receiveany(MAX_FAILURE_BODY) or ""
        end_stream(id, status, headers["x-velmo-relay"], body, headers["content-type"])
        return over()
    end
    if headers["content-length"] then
        -- An answer of a known length is a file, which the page plays with ranges instead.
        end_stream(id, 409, "not-live", "relay: the stream has a length; it is no live stream\n")
        return over()
    end
    local cutter = _M.cutter()
    sock:settimeouts(5000, 5000, 1000)
    local heard = now()
    while true do
        local bytes, err = sock:receiveany(64 * 1024)
        local at = now()
        local closed = {}
        if bytes then
            heard = at
            if not cutter:feed(bytes, at, closed) then
                end_stream(id, 409, "not-live", "relay: the answer is neither MPEG-TS nor FLV\n")
                return over()
            end
            if #closed > 0 then
                dict:set(key("s", id), cutter.kind, 3 * KEPT_SECONDS)
                keep_pieces(id, kept, closed, cutter:join_head(), at)
            end
        elseif err ~= "timeout" then
            end_stream(id, 502, "unreachable", "relay: the stream ended\n")
            return over()
        elseif at - heard > SILENT_SECONDS then
            end_stream(id, 502, "unreachable", "relay: the stream broke off\n")
            return over()
        end
        if at - (dict:get(key("a", id)) or 0) > IDLE_SECONDS or ngx.worker.exiting() then
            -- Nobody asks any more: closed, and the next viewer starts it anew.
            return over()
        end
        dict:set(key("o", id), ngx.worker.pid(), OWNER_SECONDS)
    end
end

-- The piece a request gets: `wanted` itself while it is kept; a viewer joining ("edge") or fallen
-- behind what is kept gets the newest piece a picture starts from (a stream whose encoder marks no
-- key frames: its newest, once it has a few seconds). Nil while there is none yet.
local function pick(id, wanted, at)
    local dict = store()
    local newest = dict:get(key("n", id))
    if not newest then return nil end
    local first = dict:get(key("f", id)) or newest
    if wanted ~= "edge" and wanted >= first then
        if wanted > newest then return nil end
        local bytes = dict:get(piece_key(id, wanted))
        if bytes then return wanted, bytes end
    end
    local number = dict:get(key("k", id))
    if not number or number < first then
        number = at - (dict:get(key("b", id)) or at) >= 3 and newest or nil
    end
    if not number then return nil end
    local bytes = dict:get(piece_key(id, number))
    if not bytes then return nil end
    -- Only a viewer that joins needs the stream's head: one that skips ahead keeps its decoder.
    if wanted == "edge" then bytes = (dict:get(key("h", id)) or "") .. bytes end
    return number, bytes
end

local function answer(status, headers, body)
    ngx.ctx.own_answer = true
    ngx.status = status
    ngx.header["Cache-Control"] = "no-store"
    for name, value in pairs(headers) do ngx.header[name] = value end
    ngx.header["Content-Length"] = #body
    ngx.print(body)
    return ngx.exit(ngx.HTTP_OK)
end

local function answer_end(ended)
    local status, verdict, content_type, text = ended:match("^(%d+)\n([^\n]*)\n([^\n]*)\n(.*)$")
    return answer(tonumber(status), { ["Content-Type"] = content_type,
                                      ["X-Velmo-Relay"] = verdict ~= "" and verdict or nil }, text)
end

-- Content phase of a piece address, after the relay's access phase checked its stream's address:
-- `target.live` is "edge" or a piece number, `target.live_address` the stream's own relay address.
function _M.answer(target)
    local dict = store()
    local id = ngx.md5(target.live_address)
    local wanted = target.live == "edge" and "edge" or tonumber(target.live)
    local started = now()
    dict:set(key("a", id), started, 2 * IDLE_SECONDS)
    local ended = dict:get(key("e", id))
    if ended then return answer_end(ended) end
    if dict:add(key("o", id), ngx.worker.pid(), OWNER_SECONDS) then
        local ok, err = ngx.timer.at(0, fetch, id, target.live_address, ngx.var.server_addr, tonumber(ngx.var.server_port))
        if not ok then
            dict:delete(key("o", id))
            return answer(503, { ["Content-Type"] = "text/plain; charset=utf-8", ["X-Velmo-Relay"] = "busy" },
                          "relay: busy, cannot start the stream now (" .. tostring(err) .. "); ask again\n")
        end
    end
    while true do
        local at = now()
        local number, bytes = pick(id, wanted, at)
        if number then
            return answer(200, { ["Content-Type"] = "application/octet-stream", ["X-Velmo-Piece"] = tostring(number),
                                 ["X-Velmo-Stream"] = dict:get(key("s", id)) or "" }, bytes)
        end
        local newest = dict:get(key("n", id))
        if wanted ~= "edge" and newest and wanted > newest + MOST_PIECES_AHEAD then
            return answer(416, { ["Content-Type"] = "text/plain; charset=utf-8", ["X-Velmo-Relay"] = "refused" },
                          "relay: no such piece\n")
        end
        ended = dict:get(key("e", id))
        if ended then return answer_end(ended) end
        if at - started > HOLD_SECONDS then
            return answer(504, { ["Content-Type"] = "text/plain; charset=utf-8", ["X-Velmo-Relay"] = "unreachable" },
                          "relay: the piece did not come\n")
        end
        -- Waiting, the viewer keeps the stream asked for.
        dict:set(key("a", id), at, 2 * IDLE_SECONDS)
        ngx.sleep(WAIT_STEP_SECONDS)
    end
end

return _M
