-- The relay's playlist rewrite against the table both relays are tested with (run with luajit
-- from the player-host folder). Nothing here connects anywhere.
package.path = "relay/?.lua;" .. package.path
local relay = require "relay"
local failures, count = 0, 0

-- The cases of tests/playlist-rewrites.txt: name, base address, playlist, relayed playlist.
local function read_cases(path)
    local cases, case, part = {}, nil, nil
    for line in io.lines(path) do
        local name = line:match("^=== (.*)$")
        if name then
            case = { name = name, playlist = {}, relayed = {}, ending = "\n" }
            cases[#cases + 1] = case
            part = nil
        elseif case and not part and line:match("^base ") then
            case.base = line:sub(6)
        elseif case and not part and line:match("^served%-as ") then
            case.served_as = line:sub(11)
        elseif case and not part and line == "endings crlf" then
            case.ending = "\r\n"
        elseif case and line == "--- playlist" then
            part = case.playlist
        elseif case and line == "--- relayed" then
            part = case.relayed
        elseif part then
            part[#part + 1] = line
        end
    end
    return cases
end

for _, case in ipairs(read_cases("tests/playlist-rewrites.txt")) do
    count = count + 1
    local text = table.concat(case.playlist, case.ending) .. case.ending
    local expected = table.concat(case.relayed, case.ending) .. case.ending
    local got = relay.rewrite_playlist_at(text, case.base)
    local path = case.base:match("^%a+://[^/?#]*(.*)$")
    if case.served_as and not relay.is_playlist(case.served_as, path, text) then
        failures = failures + 1
        io.stderr:write("FAILED: " .. case.name .. ": not known as a playlist when served as " .. case.served_as .. "\n")
    end
    if got ~= expected then
        failures = failures + 1
        io.stderr:write("FAILED: " .. case.name .. "\n--- expected\n" .. expected .. "--- got\n" .. tostring(got) .. "\n")
    end
end
-- Texts no player could use: a line far longer than any playlist's, more lines than any, and
-- short lines under a deep path, whose rewrite would grow sixteen times past the cap.
local deep = "http://h/" .. string.rep("d/", 1000) .. "p.m3u8"
for _, case in ipairs({
    { "#EXTM3U\n" .. string.rep("a", 65 * 1024) .. "\n", "http://h/p.m3u8", "a line longer than" },
    { "#EXTM3U\n" .. string.rep("#\n", 250000), "http://h/p.m3u8", "more than 250000 lines" },
    { "#EXTM3U\n" .. string.rep("a\n", 131072), deep, "bytes once rewritten" },
}) do
    local got, why = relay.rewrite_playlist_at(case[1], case[2])
    if got ~= nil or not tostring(why):find(case[3], 1, true) then
        failures = failures + 1
        io.stderr:write("FAILED: refused for " .. case[3] .. ", got " .. tostring(why) .. "\n")
    end
end

if count < 1 then failures = failures + 1; io.stderr:write("FAILED: no case read\n") end
if failures > 0 then os.exit(1) end
print("relay playlist rewrites: all " .. count .. " cases pass")
