-- Name lookups: the relay resolves every name itself, over the name servers of its settings, and
-- keeps the answers shared by the workers; nginx is given the address it checked.
local addresses = require "addresses"
local settings = require "settings"

local _M = {}

-- Answers of the name servers are kept, shared by the workers, for their TTL within these
-- bounds; a name that was not found is asked again after a few seconds. What is kept is the
-- address the relay checks and connects to, so a name cannot be rebound between the two.
local MIN_NAME_SECONDS, MAX_NAME_SECONDS, NOT_FOUND_SECONDS = 1, 300, 5
-- A name's last address serves for a day after its TTL, while it is looked up anew.
local LAST_ADDRESS_SECONDS = 24 * 3600
-- The most one lookup may take over all name servers: part of a parent's worst case before its
-- verdict, which an edge outwaits (start.sh).
local LOOKUP_SECONDS = 8
local LOOKUP_TRY_MS = 2000

-- Asks the name servers in turn (one that fails, refuses or does not answer is passed over)
-- for an A, then an AAAA record. Returns the address and its TTL; false when a server said the
-- name has none; nil and why when no server answered within the budget.
local function look_up(host)
    local resolver = require "nginx.dns.resolver"
    local started = ngx.now()
    local why = "no name server"
    for _, server in ipairs(settings.nameservers) do
        local answered = true
        for _, qtype in ipairs({ resolver.TYPE_A, resolver.TYPE_AAAA }) do
            local left_ms = math.floor((LOOKUP_SECONDS - (ngx.now() - started)) * 1000)
            if left_ms < 100 then return nil, why .. " within " .. LOOKUP_SECONDS .. " s" end
            local dns, err = resolver:new({ nameservers = { server }, retrans = 1,
                                            timeout = math.min(LOOKUP_TRY_MS, left_ms) })
            local answers
            if dns then answers, err = dns:query(host, { qtype = qtype }) end
            if type(answers) ~= "table" or (answers.errcode and answers.errcode ~= 3) then
                -- No answer, or the server failed (SERVFAIL, REFUSED): the next server is asked.
                why = "the name servers did not answer (" .. tostring(err or answers.errstr) .. ")"
                answered = false
                break
            end
            if answers.errcode == 3 then return false end
            for _, answer in ipairs(answers) do
                if answer.type == qtype and answer.address and addresses.parse(answer.address) then
                    return answer.address, tonumber(answer.ttl) or 0
                end
            end
        end
        if answered then return false end
    end
    return nil, why
end

-- Looks the name up and keeps what the name servers said.
local function look_up_and_keep(host)
    local names = ngx.shared.relay_names
    local address, ttl_or_why = look_up(host)
    if address then
        names:set(host, address, math.max(MIN_NAME_SECONDS, math.min(MAX_NAME_SECONDS, ttl_or_why)))
        names:set("last " .. host, address, LAST_ADDRESS_SECONDS)
        return addresses.parse(address)
    end
    -- Only an answer that names nothing is kept: a name server that did not answer is asked again.
    if address == false then
        names:set(host, "", NOT_FOUND_SECONDS)
        names:delete("last " .. host)
        return nil, "the name was not found"
    end
    return nil, ttl_or_why
end

-- The address a name stands for: an address literal, /etc/hosts, then DNS. A name looked up
-- before gets its last address at once while a timer looks it up anew: no viewer waits for the
-- name servers (or for one that is down) once the host knows the name, so cached answers never
-- do; the rules judge whichever address is used.
function _M.resolve(host)
    local literal = host:match("^%[(.+)%]$") or host
    local bytes = addresses.parse(literal)
    if bytes then return bytes end
    if settings.hosts[host] then return settings.hosts[host] end
    local names = ngx.shared.relay_names
    local kept = names:get(host)
    if kept == "" then return nil, "the name was not found" end
    if kept then return addresses.parse(kept) end
    if #settings.nameservers == 0 then return nil, "no name server" end
    local last = names:get("last " .. host)
    if last then
        if names:add("asking " .. host, true, LOOKUP_SECONDS + 2) then
            ngx.timer.at(0, function (premature)
                if not premature then look_up_and_keep(host) end
                names:delete("asking " .. host)
            end)
        end
        return addresses.parse(last)
    end
    return look_up_and_keep(host)
end

return _M
