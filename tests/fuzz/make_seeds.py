#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/).

Deterministic: run it again after changing a seed and commit the result. Seeds
are small valid (or nearly valid) inputs of each reader; the fuzzers mutate them.
"""
import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- ZV ----
ZV = (
    "S\t1\t10.0\trun.raw\n"
    "P\t999.5200\t2\t5000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.95\n"
    "P\t1999.0600\t3\t8000.0\t667.3605\t667.0-669.0\t0.0\tNone\t0.90\n"
    "S\t2\t10.5\trun.raw\n"
    "P\t999.5201\t2\t7000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.96\n"
    "S\t3\t11.0\trun.raw\n"
    "P\t999.5199\t2\t6000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.94\n"
)
put("zv", "zv_three_scans.zv", ZV)
put("zv", "zv_crlf_spaces.zv",
    "X 700.1 1 10 701.1 700.0-702.0 0 None 0.5\r\n"
    "S 4 2.5 a.raw\r\n"
    "P 700.10 1 10.0 701.1075 700.0-702.0 0.0 Ox 0.5\r\n\r\n"
    "S\t5\t2.6\ta.raw\r\n")
put("zv", "zv_long_tokens.zv",
    "S\t1\t1.0\t" + "f" * 300 + "\n"
    "P\t800.0\t1\t1.0\t801.0\t800-802\t0\t" + "m" * 300 + "\t1\n"
    "P\tnan\t-1\tinf\t1e999\t-0-1\t0\tx\n")

put("zv", "zv_cr_only.zv", ZV.replace("\n", "\r"))
put("zv", "zv_no_final_line_end.zv", ZV[:-2])
# Line ends a stream can only tell by what follows: a bare carriage return
# before the first line feed, and runs of carriage returns before line feeds.
put("zv", "zv_cr_then_lf.zv", ZV.replace("\n", "\r", 2))
put("zv", "zv_cr_runs_lf.zv", ZV.replace("\n", "\r\r\n"))

# ---- text ----
MS2 = (
    "H\tCreationDate\tMon Jan 1 2024\n"
    "H\tExtractor\tTabbed\tText\n"
    "S\t1\t1\t500.7700\n"
    "I\tRTime\t10.2500\n"
    "I\tBPI\t1234.50\n"
    "I\tBPM\t300.1000\n"
    "I\tConvA\t0.1000\n"
    "I\tTIC\t98765.25\n"
    "I\tIIT\t12.5000\n"
    "I\tEZ\t2\t1000.5300\t10.1000\t5000.0\n"
    "Z\t2\t1000.5300\n"
    "Z\t3\t1500.2900\n"
    "100.0500 10.5\n"
    "200.1000 0.7\n"
    "300.1000 1234.5\n"
    "S\t3\t3\t667.3600\n"
    "I\tRTime\t10.7500\n"
    "Z\t3\t2000.0700\n"
    "150.0000 99.96\n"
    "S\t7\t7\n"
    "I\tRTime,11.0\n"
    "400.2 5\n"
)
put("text", "text_three_spectra.ms2", MS2)
put("text", "text_crlf.ms2", MS2.replace("\n", "\r\n"))
put("text", "text_odd_numbers.ms2",
    "D\tjunk\n"
    "100.0 1.0\n"
    "Z\t1\t100\n"
    "S\t2\t2\tnan\n"
    "I\tTIC\t1e999\n"
    "I\tConvB\t-0\n"
    "I\tEZ\t+1\t.5\t1.\t0x10\n"
    "1e5 inf\n"
    " 5 5\n"
    "-5 5\n"
    "5\n"
    "S\t4\n"
    "H\tlate header\n"
    "S\t" + "9" * 300 + "\t1\t1\n"
    "1" + "0" * 300 + ".5 1\n")
put("text", "text_cr_only.ms2", MS2.replace("\n", "\r"))
put("text", "text_cut_last_line.ms2", MS2[:-3])
put("text", "text_fields_missing.ms2",
    "S\t1\t1\t500.5\nZ\t3\nZ\nI\tEZ\t3\t1500.25\nI\tRTime\nI\tEZ\n100.0 1.0\n")
put("text", "text_many_headers.ms2",
    "".join("H\tline %d %s\n" % (i, "x" * (i * 9)) for i in range(18)) + "S\t1\t1\t1.0\n1.0 1.0\n")

# ---- text by scan: two little-endian scan numbers, then the file ----
def scan_prefix(a, b):
    return struct.pack("<ii", a, b)


put("text_scan", "text_scan_found.bin", scan_prefix(3, 7) + MS2.encode())
put("text_scan", "text_scan_missing.bin", scan_prefix(2, 1) + MS2.encode())
ascending = "H\tX\n" + "".join(
    "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\nZ\t2\t%.4f\n%.4f 10.0\n%.4f 20.0\n" %
    (n, n, 400 + n, n * 0.1, 800 + 2 * n, 100 + n, 200 + n) for n in range(1, 60, 2))
put("text_scan", "text_scan_ascending.bin", scan_prefix(41, 13) + ascending.encode())

# ---- binary ----
KIND = {"bms1": 1, "cms1": 2, "bms2": 3, "cms2": 4}


def header_block(lines):
    b = b""
    for i in range(16):
        t = lines[i].encode() if i < len(lines) else b""
        b += t + b"\0" * (128 - len(t))
    return b


def record(version, compressed, scan, mz, rt, z, ez, peaks):
    r = struct.pack("<iidf", scan, scan, mz, rt)
    if version > 1:
        r += struct.pack("<fddddf", 1000.0, 300.1, 0.25, -0.5, 98765.4321, 12.5)
    r += struct.pack("<i", len(z))
    if version > 2:
        r += struct.pack("<i", len(ez))
    r += struct.pack("<i", len(peaks))
    for c, mh in z:
        r += struct.pack("<id", c, mh)
    if version > 2:
        for c, mh, t, a in ez:
            r += struct.pack("<idff", c, mh, t, a)
    if compressed:
        m = zlib.compress(b"".join(struct.pack("<d", p[0]) for p in peaks))
        i = zlib.compress(b"".join(struct.pack("<f", p[1]) for p in peaks))
        r += struct.pack("<ii", len(m), len(i)) + m + i
    else:
        for p in peaks:
            r += struct.pack("<df", p[0], p[1])
    return r


def binary_file(kind, version, records):
    compressed = kind.startswith("c")
    b = struct.pack("<ii", KIND[kind], version) + header_block(["CreationDate\tnow\n", "Seed\n"])
    for rec in records:
        b += record(version, compressed, *rec)
    return b


RECS = [
    (1, 500.77, 10.25, [(2, 1000.53)], [(2, 1000.53, 10.1, 5000.0)],
     [(100.05, 10.5), (200.1, 0.7), (300.1, 1234.5)]),
    (3, 667.36, 10.75, [(3, 2000.07), (2, 1333.7)], [], [(150.0, 99.96)]),
    (7, 0.0, 11.0, [], [], []),
]
for kind in ("bms1", "bms2", "cms1", "cms2"):
    put("binary", "binary_v3_%s.bin" % kind, binary_file(kind, 3, RECS))
put("binary", "binary_v1_bms2.bin", binary_file("bms2", 1, RECS))
put("binary", "binary_v2_cms2.bin", binary_file("cms2", 2, RECS))
# A count far above what the file holds, and a zlib stream that inflates short.
bad = bytearray(binary_file("bms2", 3, RECS[:1]))
struct.pack_into("<i", bad, 2056 + 68, 0x7FFFFFF0)
put("binary", "binary_huge_count.bin", bytes(bad))
short = binary_file("cms2", 3, [(1, 500.0, 1.0, [], [], [(1.0, 1.0), (2.0, 2.0)])])
short = bytearray(short)
put("binary", "binary_cut_record.bin", bytes(short[:-7]))

put("binary_scan", "binary_scan_found.bin", scan_prefix(3, 7) + binary_file("cms2", 3, RECS))
put("binary_scan", "binary_scan_missing.bin", scan_prefix(5, 1) + binary_file("bms2", 1, RECS))

# ---- mzXML / mzData ----
def peaks_b64(peaks, precision, compress, little=False):
    fmt = ("<" if little else ">") + ("d" if precision == 64 else "f")
    raw = b"".join(struct.pack(fmt, v) for p in peaks for v in p)
    if compress:
        raw = zlib.compress(raw)
    return base64.b64encode(raw).decode()


def mzxml(scans, precision=32, compress=False, index=True, crlf=False):
    nl = "\r\n" if crlf else "\n"
    head = ('<?xml version="1.0" encoding="ISO-8859-1"?>' + nl +
            '<mzXML xmlns="http://sashimi.sourceforge.net/schema_revision/mzXML_3.2">' + nl +
            ' <msRun scanCount="%d" startTime="PT0S" endTime="PT999S">' % len(scans) + nl)
    body = head
    offsets = []
    for num, level, rt, prec, charge, act, peaks in scans:
        offsets.append((num, len(body.encode())))
        body += ('  <scan num="%d" msLevel="%d" peaksCount="%d" polarity="+" '
                 'retentionTime="PT%gS" lowMz="0" highMz="2000" totIonCurrent="1000">' %
                 (num, level, len(peaks), rt)) + nl
        if level > 1:
            attrs = ' precursorIntensity="100"'
            if charge:
                attrs += ' precursorCharge="%d"' % charge
            if act:
                attrs += ' activationMethod="%s"' % act
            body += '   <precursorMz%s>%g</precursorMz>' % (attrs, prec) + nl
        ct = "zlib" if compress else "none"
        body += ('   <peaks precision="%d" byteOrder="network" contentType="m/z-int" '
                 'compressionType="%s" compressedLen="0">%s</peaks>' %
                 (precision, ct, peaks_b64(peaks, precision, compress))) + nl
        body += '  </scan>' + nl
    body += ' </msRun>' + nl
    if index:
        idx = len(body.encode())
        body += ' <index name="scan">' + nl
        for num, off in offsets:
            body += '  <offset id="%d">%d</offset>' % (num, off) + nl
        body += ' </index>' + nl
        body += ' <indexOffset>%d</indexOffset>' % idx + nl
    body += '</mzXML>' + nl
    return body


SCANS = [
    (1, 1, 600.0, 0, 0, "", [(100.0, 5.0), (200.0, 6.0)]),
    (2, 2, 630.5, 500.7673, 2, "CID", [(150.0, 1.0), (250.5, 2.0), (350.25, 3.0)]),
    (3, 2, 640.0, 667.3605, 0, "HCD", [(160.0, 1.5)]),
    (4, 3, 650.0, 400.0, 3, "ETD", []),
]
put("ramp", "ramp_indexed32.mzXML", mzxml(SCANS))
put("ramp", "ramp_zlib64_crlf.mzXML", mzxml(SCANS, precision=64, compress=True, crlf=True))
put("ramp", "ramp_no_index.mzXML", mzxml(SCANS[:3], index=False))
broken = mzxml(SCANS[:2]).replace("<indexOffset>", "<indexOffset>99999")
put("ramp", "ramp_index_past_end.mzXML", broken)
# Repeated and equal scan numbers; a scan start tag longer than 64 KiB.
REPEATED = [(n,) + s[1:] for n, s in zip([1, 2, 2, 2], SCANS)]
put("ramp", "ramp_repeated_numbers.mzXML", mzxml(REPEATED))
put("ramp", "ramp_equal_numbers_no_index.mzXML",
    mzxml([(5,) + s[1:] for s in SCANS], index=False))
put("ramp", "ramp_long_start_tag.mzXML",
    mzxml(SCANS[:2], index=False).replace('<scan num="2"', '<scan filterLine="%s" num="2"' % ("x" * 70000)))


def mzdata(spectra):
    b = ('<?xml version="1.0" encoding="UTF-8"?>\n'
         '<mzData version="1.05" accessionNumber="seed">\n'
         ' <spectrumList count="%d">\n' % len(spectra))
    for sid, level, rt, prec, charge, act, peaks in spectra:
        b += '  <spectrum id="%d">\n   <spectrumDesc>\n' % sid
        b += ('    <spectrumSettings><spectrumInstrument msLevel="%d">'
              '<cvParam cvLabel="psi" accession="PSI:1000039" name="TimeInMinutes" value="%g"/>'
              '</spectrumInstrument></spectrumSettings>\n' % (level, rt))
        if level > 1:
            b += ('    <precursorList count="1"><precursor msLevel="%d" spectrumRef="1">'
                  '<ionSelection>'
                  '<cvParam cvLabel="psi" accession="PSI:1000040" name="MassToChargeRatio" value="%g"/>'
                  '<cvParam cvLabel="psi" accession="PSI:1000041" name="ChargeState" value="%d"/>'
                  '</ionSelection><activation>'
                  '<cvParam cvLabel="psi" accession="PSI:1000044" name="Method" value="%s"/>'
                  '</activation></precursor></precursorList>\n' % (level - 1, prec, charge, act))
        b += '   </spectrumDesc>\n'
        b += ('   <mzArrayBinary><data precision="64" endian="little" length="%d">%s</data>'
              '</mzArrayBinary>\n' % (len(peaks), peaks_b64([(p[0],) for p in peaks], 64, False, True)))
        b += ('   <intenArrayBinary><data precision="32" endian="little" length="%d">%s</data>'
              '</intenArrayBinary>\n' % (len(peaks), peaks_b64([(p[1],) for p in peaks], 32, False, True)))
        b += '  </spectrum>\n'
    b += ' </spectrumList>\n</mzData>\n'
    return b


MZDATA = [
    (1, 1, 10.0, 0, 0, "", [(100.0, 5.0)]),
    (2, 2, 10.5, 500.7673, 2, "CID", [(150.0, 1.0), (250.0, 2.0)]),
    (3, 2, 10.7, 667.3605, 3, "HCD", []),
]
put("ramp", "ramp_three.mzData", mzdata(MZDATA))

def mzml(spectra, indexed=True, compress=False):
    def arr(values, fmt, kind, prec_acc):
        raw = b"".join(struct.pack("<" + fmt, v) for v in values)
        comp = "MS:1000574" if compress else "MS:1000576"
        if compress:
            raw = zlib.compress(raw)
        return ('      <binaryDataArray encodedLength="%d">\n'
                '       <cvParam cvRef="MS" accession="%s" name="p"/>\n'
                '       <cvParam cvRef="MS" accession="%s" name="c"/>\n'
                '       <cvParam cvRef="MS" accession="%s" name="a"/>\n'
                '       <binary>%s</binary>\n      </binaryDataArray>\n' %
                (len(base64.b64encode(raw)), prec_acc, comp, kind, base64.b64encode(raw).decode()))
    body = ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<indexedmzML xmlns="http://psi.hupo.org/ms/mzml">\n'
            '<mzML version="1.1.0">\n <run id="r">\n'
            '  <spectrumList count="%d">\n' % len(spectra))
    offsets = []
    for i, (num, level, rt, prec, charge, act, peaks) in enumerate(spectra):
        sid = "controllerType=0 controllerNumber=1 scan=%d" % num
        offsets.append((sid, len(body.encode())))
        body += ('   <spectrum index="%d" id="%s" defaultArrayLength="%d">\n'
                 '    <cvParam cvRef="MS" accession="MS:1000511" name="ms level" value="%d"/>\n'
                 '    <scanList count="1"><scan><cvParam cvRef="MS" accession="MS:1000016" '
                 'name="scan start time" value="%g" unitCvRef="UO" unitAccession="UO:0000031" '
                 'unitName="minute"/></scan></scanList>\n' % (i, sid, len(peaks), level, rt))
        if level > 1:
            body += ('    <precursorList count="1"><precursor><selectedIonList count="1"><selectedIon>'
                     '<cvParam cvRef="MS" accession="MS:1000744" name="selected ion m/z" value="%g"/>'
                     '<cvParam cvRef="MS" accession="MS:1000041" name="charge state" value="%d"/>'
                     '</selectedIon></selectedIonList><activation>'
                     '<cvParam cvRef="MS" accession="%s" name="act"/></activation>'
                     '</precursor></precursorList>\n' % (prec, charge, act))
        body += '    <binaryDataArrayList count="2">\n'
        body += arr([p[0] for p in peaks], "d", "MS:1000514", "MS:1000523")
        body += arr([p[1] for p in peaks], "f", "MS:1000515", "MS:1000521")
        body += '    </binaryDataArrayList>\n   </spectrum>\n'
    body += '  </spectrumList>\n </run>\n</mzML>\n'
    if indexed:
        idx = len(body.encode())
        body += '<indexList count="1">\n <index name="spectrum">\n'
        for sid, off in offsets:
            body += '  <offset idRef="%s">%d</offset>\n' % (sid, off)
        body += ' </index>\n</indexList>\n<indexListOffset>%d</indexListOffset>\n' % idx
    body += '</indexedmzML>\n'
    return body


MZML = [
    (1, 1, 10.0, 0, 0, "", [(100.0, 5.0), (200.0, 6.0)]),
    (2, 2, 10.5, 500.7673, 2, "MS:1000133", [(150.0, 1.0), (250.5, 2.0)]),
    (3, 2, 10.6, 667.3605, 3, "MS:1000422", []),
]
put("ramp", "ramp_indexed.mzML", mzml(MZML))
put("ramp", "ramp_zlib_no_index.mzML", mzml(MZML, indexed=False, compress=True))

# ---- gzip: byte 0 mode (bit 0 raw, bits 1-2 format: 0 ms2, 1 binary, 2 mzXML;
# bits 3.. level), byte 1 split share, bytes 2..5 a scan number, then content ----
def gz_seed(mode, split, scan, content):
    if isinstance(content, str):
        content = content.encode()
    return bytes([mode, split]) + struct.pack("<i", scan) + content


put("gzip", "gzip_ms2.bin", gz_seed(6 << 3, 128, 3, MS2))
put("gzip", "gzip_ascending_ms2.bin", gz_seed(1 << 3, 40, 41, ascending))
put("gzip", "gzip_cms2.bin", gz_seed(2 | (9 << 3), 200, 7, binary_file("cms2", 3, RECS)))
put("gzip", "gzip_mzxml.bin", gz_seed(4, 90, 0, mzxml(SCANS)))
raw_gz = zlib.compress(MS2.encode())  # not gzip framing: the reader must refuse it
import gzip as _gzip
put("gzip", "gzip_raw_two_members.bin",
    gz_seed(1, 0, 0, _gzip.compress(MS2.encode(), mtime=0) + _gzip.compress(b"S\t9\t9\n1 1\n", mtime=0)))
put("gzip", "gzip_raw_zlib_framing.bin", gz_seed(1, 0, 0, raw_gz))
# gzip bytes as the content: the plain copy is a regular file named .ms2, read by
# its name (not as gzip) wherever it lies, /dev/shm included.
put("gzip", "gzip_gzip_bytes_named_ms2.bin", gz_seed(8 << 3, 100, 1, _gzip.compress(MS2.encode(), mtime=0)))

# ---- featureXML ----
def feature(fid, rt, mz, intensity, charge, hulls, params="", extra=""):
    x = (f'    <feature id="f_{fid}">\n      <position dim="0">{rt}</position>\n'
         f'      <position dim="1">{mz}</position>\n      <intensity>{intensity}</intensity>\n'
         f'      <quality dim="0">0.0</quality>\n      <quality dim="1">0.0</quality>\n'
         f'      <overallquality>0.8</overallquality>\n      <charge>{charge}</charge>\n')
    for n, pts in enumerate(hulls):
        x += f'      <convexhull nr="{n}">\n'
        x += "".join(f'        <pt x="{a}" y="{b}" />\n' for a, b in pts)
        x += "      </convexhull>\n"
    return x + params + extra + "    </feature>\n"


def feature_map(features, head=""):
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<featureMap version="1.9" id="fm_1">\n'
            '  <UserParam type="stringList" name="spectra_data" value="[run.mzML]"/>\n' + head +
            f'  <featureList count="{len(features)}">\n' + "".join(features) +
            "  </featureList>\n</featureMap>\n")


def box(rt0, rt1, mz0, mz1):
    return [(rt0, mz0), (rt1, mz0), (rt1, mz1), (rt0, mz1)]


FFC = feature_map([
    feature(1, 100.5, 500.7654, "7.5e05", 2, [box(90.0, 112.0, 500.764, 500.767),
                                              box(90.0, 112.0, 501.266, 501.269)],
            '      <UserParam type="float" name="score_fit" value="0.72"/>\n'),
    feature(2, 300.25, 734.0123, "1.2e06", 3, [box(280.0, 320.0, 734.011, 734.013)]),
])
put("featurexml", "fx_bounding_boxes.featureXML", FFC)
FFM = feature_map([
    feature(3, 21.5, 204.8027, "9.7e04", 0, [[(0.3, 204.7959), (4.5, 204.8041), (8.6, 204.8022)]],
            '      <UserParam type="floatList" name="masstrace_intensity" value="[9.7e04]"/>\n'),
    feature(4, 17.1, 270.1429, "2.1e06", 3,
            [[(0.3, 270.1429), (4.5, 270.1427), (25.7, 270.1438)],
             [(0.3, 270.4775), (4.5, 270.4774), (25.7, 270.4780)]],
            '      <UserParam type="floatList" name="masstrace_intensity" value="[4.8e05, 1.6e06]"/>\n'
            '      <UserParam type="floatList" name="masstrace_centroid_mz" value="[270.1429, 270.4776]"/>\n'),
])
put("featurexml", "fx_mass_traces.featureXML", FFM)
LONG = feature_map([
    feature(5, 117.0, 861.232, "2.5e05", 1, [],
            extra='      <convexhull nr="0">\n        <hullpoint><hposition dim="0">110.0</hposition>'
                  '<hposition dim="1">861.2312</hposition></hullpoint>\n      </convexhull>\n'
                  '      <subordinate>\n' + feature(6, 1, 2, 3, 4, [[(1, 2)]]) + '      </subordinate>\n'
                  '      <PeptideIdentification identification_run_ref="PI_0" score_type="q" '
                  'higher_score_better="false"><PeptideHit score="0.1" sequence="PEPTIDEK" '
                  'charge="1"/></PeptideIdentification>\n'),
    feature(7, 150.0, 815.3694, "3.0e05", 4, []),
], head='  <IdentificationRun id="PI_0" search_engine="x" search_engine_version="1" '
        'date="2024-01-01T00:00:00"/>\n')
put("featurexml", "fx_long_hulls_subordinates.featureXML", LONG)
put("featurexml", "fx_cut.featureXML", FFC[:len(FFC) * 2 // 3])
put("featurexml", "fx_other_root.xml", '<?xml version="1.0"?>\n<mzML><run/></mzML>\n')
put("featurexml", "fx_entity.featureXML",
    '<?xml version="1.0"?>\n<!DOCTYPE featureMap [<!ENTITY a "aaaaaaaa">]>\n<featureMap>&a;</featureMap>\n')

# ---- whole run: byte 0 data format (0 ms2, 1 binary, 2 mzXML, 3 mzData, 4 mzML;
# 8 added: gzip-compressed),
# byte 1 Pos format | Neg format << 2 (0 ms2, 1 bms2, 2 cms2, 3 mgf) ----
def cli(data_fmt, pos, neg, data):
    if isinstance(data, str):
        data = data.encode()
    return bytes([data_fmt, pos | (neg << 2)]) + data


put("cli", "cli_ms2_to_ms2.bin", cli(0, 0, 0, MS2))
put("cli", "cli_ms2_to_mgf.bin", cli(0, 3, 3, MS2))
put("cli", "cli_cms2_to_bms2_cms2.bin", cli(1, 1, 2, binary_file("cms2", 3, RECS)))
put("cli", "cli_mzxml_to_cms2_ms2.bin",
    cli(2, 2, 0, mzxml([(1, 2, 10.5, 500.7673, 2, "CID", [(150.0, 1.0)]),
                        (2, 2, 10.6, 900.0, 0, "", [(160.0, 2.0)])])))
put("cli", "cli_mzdata_to_ms2.bin", cli(3, 0, 1, mzdata(MZDATA)))
put("cli", "cli_mzml_to_ms2_bms2.bin", cli(4, 0, 1, mzml(MZML)))
put("cli", "cli_gzip_ms2_to_cms2.bin", cli(8, 2, 2, MS2))


# ---- MS1 peaks for the isotope-distribution finder: byte 0 maxCharge - 1 |
# mode << 3 | (minPeaks - 2) << 5 | maxMonoShift << 6, byte 1 ppm - 1, byte 2
# 16 * minimum S/N, then per peak a little-endian 32-bit m/z code (50 + code *
# 3950 / 2**32) and a 16-bit intensity code (2 ** (code / 2048)) ----
import math


def deconv_peak(mz, intensity):
    code = int(round((mz - 50.0) / 3950.0 * 2**32))
    icode = int(round(math.log2(max(intensity, 1.0)) * 2048))
    return struct.pack("<IH", code, min(icode, 0xffef))


def envelope(mass, z, apex, carbons_per_da=0.0444):
    # 13C only: a binomial over the carbons, good enough for a seed.
    n = int(mass * carbons_per_da)
    p = 0.0107
    probs = [math.comb(n, k) * p**k * (1 - p) ** (n - k) for k in range(8)]
    top = max(probs)
    return [((mass + k * 1.00335483) / z + 1.00727649, apex * pr / top)
            for k, pr in enumerate(probs) if apex * pr / top > 50]


def deconv_seed(head, peaks):
    peaks = sorted(peaks)
    return bytes(head) + b"".join(deconv_peak(m, i) for m, i in peaks)


NOISE = [(300.0 + 13.7 * i + (i * 7919 % 13) * 0.37, 80.0 + (i * 104729 % 97)) for i in range(110)]
ENVS = envelope(1500.0, 2, 20000) + envelope(2400.0, 3, 9000) + envelope(900.0, 1, 5000)
put("deconv", "deconv_three_charges.bin", deconv_seed([7, 9, 48], NOISE + ENVS))
put("deconv", "deconv_high_charge_centroid.bin",
    deconv_seed([7 | (1 << 3) | (2 << 6), 4, 32], NOISE + envelope(6000.0, 7, 30000)))
put("deconv", "deconv_overlap_min3.bin",
    deconv_seed([3 | (1 << 5), 14, 48], NOISE + envelope(1600.0, 2, 8000) + envelope(2400.6, 3, 8000)))
PROFILE = []
for m, i in ENVS[:6]:
    for g in range(-6, 7):
        x = m * (1 + g * 3e-6)
        PROFILE.append((x, i * math.exp(-0.5 * (g / 2.5) ** 2) + 1))
put("deconv", "deconv_profile.bin", deconv_seed([3 | (2 << 3), 9, 48], PROFILE))
put("deconv", "deconv_auto_profile.bin", deconv_seed([3, 9, 48], PROFILE + NOISE[:10]))
BAD = bytes([7, 9, 48]) + b"".join(
    struct.pack("<IH", c, i) for c, i in
    [(0xff000000, 3000), (0xff000001, 3000), (0x40000000, 0xfff0), (0x40000100, 0xfff1),
     (0xff000004, 100), (0x40001000, 0xfff4), (0x40001000, 20000), (0xff000005, 0xfff6)])
put("deconv", "deconv_bad_values.bin", BAD + b"".join(deconv_peak(m, i) for m, i in ENVS))
put("deconv", "deconv_unsorted.bin", bytes([7, 9, 48]) + b"".join(deconv_peak(m, i) for m, i in reversed(NOISE + ENVS)))
