"""Rewrites an mzXML or mzML file written by OpenMS with zlib-compressed peak
arrays (mzML: every array as 32-bit floats too), its scan index brought up to
date: the zlib and 32-bit inputs of bench/run_xml_bench.sh.

    python3 bench/xml_variant.py IN OUT"""
import base64
import re
import struct
import sys
import zlib

src, dst = sys.argv[1], sys.argv[2]
is_mzml = src.lower().endswith(".mzml")

out = open(dst, "wb")
pos = 0
starts = {}  # id of a scan or spectrum -> offset of its start tag


def emit(b):
    global pos
    out.write(b)
    pos += len(b)


def squeeze(text, to32):
    raw = base64.b64decode(text)
    if to32:
        n = len(raw) // 8
        raw = struct.pack("<%df" % n, *struct.unpack("<%dd" % n, raw))
    return base64.b64encode(zlib.compress(raw)).decode()


index_at = 0
pending64 = False
with open(src, "rb") as f:
    for raw in f:
        line = raw.decode("latin-1")
        s = line.lstrip()
        lead = len(line) - len(s)
        if is_mzml:
            m = re.match(r'<(spectrum|chromatogram) [^>]*\bid="([^"]*)"', s)
            if m:
                starts[m.group(2)] = pos + lead
            if 'accession="MS:1000523"' in s:
                pending64 = True
                line = line.replace('accession="MS:1000523" name="64-bit float"',
                                    'accession="MS:1000521" name="32-bit float"')
            line = line.replace('accession="MS:1000576" name="no compression"',
                                'accession="MS:1000574" name="zlib compression"')
            m = re.match(r'(\s*<binary>)([^<]*)(</binary>.*)', line, re.S)
            if m:
                line = m.group(1) + squeeze(m.group(2), pending64) + m.group(3)
                pending64 = False
            if s.startswith("<indexList"):
                index_at = pos + lead
            m = re.match(r'(\s*<offset idRef=")([^"]*)(">)\d+(</offset>.*)', line, re.S)
            if m:
                line = m.group(1) + m.group(2) + m.group(3) + str(starts[m.group(2)]) + m.group(4)
            if s.startswith("<indexListOffset>"):
                line = line[:lead] + "<indexListOffset>%d</indexListOffset>\n" % index_at
        else:
            m = re.match(r'<scan num="(\d+)"', s)
            if m:
                starts[m.group(1)] = pos + lead
            m = re.match(r'(\s*<peaks [^>]*)compressionType="none" compressedLen="0"\s*>([^<]*)(</peaks>.*)',
                         line, re.S)
            if m:
                packed = squeeze(m.group(2), False)
                n = len(base64.b64decode(packed))
                line = (m.group(1) + 'compressionType="zlib" compressedLen="%d" >' % n + packed +
                        m.group(3))
            if s.startswith("<index "):
                index_at = pos + lead
            m = re.match(r'(\s*<offset id = ")(\d+)(" >)\d+(</offset>.*)', line, re.S)
            if m:
                line = m.group(1) + m.group(2) + m.group(3) + str(starts[m.group(2)]) + m.group(4)
            if s.startswith("<indexOffset>"):
                line = line[:lead] + "<indexOffset>%d</indexOffset>\n" % index_at
        emit(line.encode("latin-1"))
out.close()
