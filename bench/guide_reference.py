"""The reference a user would script: Python's xml.etree.ElementTree.iterparse over the same guide,
keeping the title, sub-title and description of the programmes of every third channel up to 300
(as the guide benchmark's list holds them), each element cleared once read. Prints the time and
the peak memory of this process. Usage: python3 guide_reference.py GUIDE.xml[.gz]"""
import gzip
import resource
import sys
import time
import xml.etree.ElementTree as ET

path = sys.argv[1]
opened = gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb")
started = time.perf_counter()
wanted = {"CH%04d" % i for i in range(0, 900, 3)}
kept = []
for _, element in ET.iterparse(opened, events=("end",)):
    if element.tag == "programme":
        if element.get("channel") in wanted:
            kept.append((element.get("start"), element.get("stop"), element.findtext("title"),
                         element.findtext("sub-title"), element.findtext("desc")))
        element.clear()
    elif element.tag == "channel":
        element.clear()
seconds = time.perf_counter() - started
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print("python iterparse, %s: %.2f s, %d programmes kept, peak resident %.1f MB" % (path.rsplit("/", 1)[-1], seconds, len(kept), peak))
