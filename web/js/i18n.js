// Every text of the page that changes with the interface language: the hover
// help of 40 controls (I18N, a title and a body each) and 63 on-page texts
// (LABELS), in English, French and Simplified Chinese, plus the lookup `tr`.
//
// The module is data and one function: its only top-level statements are its
// exports, so loading it cannot fail half-way and leave the page without words.
//
// Not here, because they never change with the language: value readouts,
// preset names, note-division and shape names, the language names in the
// language select, the A/B glyphs and the product name in the header.
//
// Writing the translations:
// - On-page texts never wrap and sit in fixed boxes (knob captions in 72 px
//   cells, 66 px in WINDOW; preset buttons 74 px; segments 58 to 96 px; the
//   Active / Overlap block 116 px with its values), so French captions are
//   cut or abbreviated to their English width; tip bodies may wrap.
// - One name per control: a caption, its tip title and the bodies that refer
//   to it use the same word.
// - French: vous and the imperative, ’ for the apostrophe, « » with no-break
//   spaces inside, a no-break space (\u00A0) before : ; ! ? and between a
//   number and its unit. Chinese: full-width punctuation (，。；：？！（）「」);
//   half-width only inside kept English names, numbers and units.
// - Kept in English everywhere: Tavrel, the shape names (Hann, Tukey,
//   Expo-Decay), dB / dBFS and the readout figures the page shows ("1.00",
//   "A→B"), since the readouts themselves stay English.

export const LANGUAGES = Object.freeze(["en", "fr", "zh-Hans"]);

// Both tables are rebuilt on null-prototype objects and frozen all the way
// down: a lookup of "constructor" or "__proto__" finds nothing, and no caller
// can rewrite a text under every other part of the page.
export const { I18N, LABELS } = ((tables) => {
  const frozen = (value) => {
    if (typeof value !== "object" || value === null)
      return value;
    const copy = Object.create(null);
    for (const [key, inner] of Object.entries(value))
      copy[key] = frozen(inner);
    return Object.freeze(copy);
  };
  return frozen(tables);
})({
  I18N: {
    "settings": {
      en: { t: "Settings", b: "Choose the language of the page and of this hover help, and whether the hover help appears at all. The language is saved with the host's project; the hover-help switch is remembered on this computer, not in the project." },
      fr: { t: "Réglages", b: "Choisissez la langue de la page et de cette aide au survol, et si l’aide au survol s’affiche ou non. La langue est enregistrée avec le projet de votre logiciel hôte\u00A0; l’interrupteur d’aide au survol est mémorisé sur cet ordinateur, et non dans le projet." },
      "zh-Hans": { t: "设置", b: "选择页面和悬停提示所用的语言，以及是否显示悬停提示。语言随宿主软件的工程一起保存；悬停提示的开关则记在这台电脑上，不随工程保存。" },
    },
    "lang-select": {
      en: { t: "Language", b: "The language of this hover help and of the labels on the page. Value readouts and preset names stay in English." },
      fr: { t: "Langue", b: "La langue de cette aide au survol et des libellés de la page. Les valeurs affichées et les noms des préréglages restent en anglais." },
      "zh-Hans": { t: "语言", b: "悬停提示和页面标签所用的语言。数值读数和预设名称始终保持英文。" },
    },
    "tips-toggle": {
      en: { t: "Hover Help", b: "Turns this hover help on and off. With it off, only the gear and this switch keep explaining themselves." },
      fr: { t: "Aide au survol", b: "Active ou désactive cette aide au survol. Quand elle est désactivée, seuls l’engrenage et cet interrupteur continuent de s’expliquer." },
      "zh-Hans": { t: "悬停提示", b: "开启或关闭悬停提示。关闭后，只有齿轮按钮和这个开关仍会显示说明。" },
    },
    "syncSegments": {
      en: { t: "Sync Mode", b: "Free reads the delay in milliseconds; Sync locks it to the host's tempo grid." },
      fr: { t: "Mode de synchro", b: "En mode Libre, le délai se règle en millisecondes\u00A0; en mode Synchro, il se cale sur la grille de tempo de l’hôte." },
      "zh-Hans": { t: "同步模式", b: "「自由」模式下，延迟以毫秒设定；「同步」模式把延迟锁定在宿主软件的节拍网格上。" },
    },
    "knob-delayTime": {
      en: { t: "Delay", b: "How far back the grains reach. Long settings read as separate reversed phrases; short ones fuse into a smear." },
      fr: { t: "Délai", b: "Jusqu’où les grains remontent dans le passé. Long, le délai fait entendre des phrases inversées bien distinctes\u00A0; court, elles se fondent en une traînée." },
      "zh-Hans": { t: "延迟", b: "颗粒往回读取多远。设得长，听起来是一段段分开的反向乐句；设得短，则融成一片模糊。" },
    },
    "combo-noteDivision": {
      en: { t: "Division", b: "The note value the delay follows while Sync is lit — dotted (D) and triplet (T) included." },
      fr: { t: "Valeur", b: "La valeur de note que suit le délai quand Synchro est allumé — pointées (D) et triolets (T) compris." },
      "zh-Hans": { t: "时值", b: "「同步」点亮时延迟所跟随的音符时值，包括附点（D）和三连音（T）。" },
    },
    "knob-grainSize": {
      en: { t: "Grain Size", b: "Length of each reversed fragment. Long grains bloom and swell; short grains chatter." },
      fr: { t: "Taille de grain", b: "La longueur de chaque fragment inversé. Les grains longs s’épanouissent et enflent\u00A0; les grains courts crépitent." },
      "zh-Hans": { t: "颗粒大小", b: "每个反向片段的长度。长颗粒舒展、涌起；短颗粒细碎地颤动。" },
    },
    "knob-density": {
      en: { t: "Density", b: "How many grains overlap at once. Sparse settings stutter; dense settings pour." },
      fr: { t: "Densité", b: "Le nombre de grains qui se chevauchent à la fois. Clairsemés, ils bégaient\u00A0; denses, ils ruissellent." },
      "zh-Hans": { t: "密度", b: "同时重叠的颗粒有多少。稀疏时断断续续；密集时倾泻而出。" },
    },
    "knob-feedback": {
      en: { t: "Feedback", b: "How much of the wash returns to the buffer. Each pass re-reverses, so the tail keeps folding back on itself." },
      fr: { t: "Réinjection", b: "La part de la nappe renvoyée dans la mémoire tampon. Chaque passage l’inverse de nouveau, si bien que la queue ne cesse de se replier sur elle-même." },
      "zh-Hans": { t: "反馈", b: "有多少声响回流到缓冲区。每回流一次就再反转一次，尾音因此不断折回自身。" },
    },
    "knob-lowCut": {
      en: { t: "Low Cut", b: "Trims low frequencies inside the feedback loop — every pass grows lighter." },
      fr: { t: "Coupe-bas", b: "Atténue les graves dans la boucle de réinjection — chaque passage s’allège un peu plus." },
      "zh-Hans": { t: "低切", b: "在反馈回路内削减低频——每回流一次都更轻盈。" },
    },
    "knob-highCut": {
      en: { t: "High Cut", b: "Trims high frequencies inside the feedback loop — every pass grows darker and further away." },
      fr: { t: "Coupe-haut", b: "Atténue les aigus dans la boucle de réinjection — chaque passage s’assombrit et s’éloigne un peu plus." },
      "zh-Hans": { t: "高切", b: "在反馈回路内削减高频——每回流一次都更暗、更远。" },
    },
    "knob-width": {
      en: { t: "Width", b: "Spreads grains across the stereo field. At zero they stack in the centre." },
      fr: { t: "Largeur", b: "Répartit les grains dans le champ stéréo. À zéro, ils s’empilent au centre." },
      "zh-Hans": { t: "宽度", b: "把颗粒铺展到立体声声场中。为零时，它们全部叠在正中。" },
    },
    "knob-mix": {
      en: { t: "Mix", b: "Balance of dry input against the reversed wash. Equal-power, so the total stays level. Presets never change it." },
      fr: { t: "Mix", b: "L’équilibre entre le signal sec et la nappe inversée. Le mélange est à puissance constante\u00A0: le niveau global ne bouge pas. Les préréglages n’y touchent jamais." },
      "zh-Hans": { t: "混合", b: "干声输入与反向声响之间的比例。采用等功率混合，总音量保持不变。载入预设从不改变它。" },
    },
    "levelMeter": {
      en: { t: "Output Level", b: "Output peak, with the input as the thin line beneath it. The lamp latches when the output passes 0 dBFS, which Regen above 0 dB can do. Click the meter to clear it." },
      fr: { t: "Niveau de sortie", b: "La crête de sortie, avec l’entrée en trait fin juste en dessous. Le voyant reste allumé dès que la sortie dépasse 0\u00A0dBFS, ce que peut provoquer un réglage de Régén. au-dessus de 0\u00A0dB. Cliquez sur l’indicateur pour l’éteindre." },
      "zh-Hans": { t: "输出电平", b: "输出峰值，下方细线为输入。输出超过 0 dBFS 时指示灯会保持点亮，「再生」高于 0 dB 时就可能出现。点击电平表即可清除。" },
    },
    "grainView": {
      en: { t: "Grain View", b: "Every grain playing right now. Left is now, right is further back in time. Each bar is the stretch of audio a grain reads, and its dot slides the way the grain plays: back in time when reversed, forward when not. Darker means louder: the level of the audio under the grain, through its window. A hollow ring is a grain reading silence. Height is pan." },
      fr: { t: "Vue des grains", b: "Tous les grains qui jouent en ce moment. À gauche le présent, à droite un passé de plus en plus lointain. Chaque barre est le passage audio que lit un grain, et son point glisse dans le sens de lecture\u00A0: vers le passé quand le grain est inversé, vers l’avant sinon. Plus c’est foncé, plus c’est fort\u00A0: c’est le niveau de l’audio sous le grain, à travers sa fenêtre. Un cercle vide est un grain qui lit du silence. La hauteur indique le panoramique." },
      "zh-Hans": { t: "颗粒视图", b: "此刻正在播放的每一个颗粒。左边是现在，越往右越久远。每根横条是一个颗粒读取的那段音频，上面的圆点沿颗粒的播放方向滑动：反向时往过去走，正向时往前走。颜色越深越响：表示颗粒下方的音频经过窗口后的电平。空心圆表示该颗粒读到的是静音。高度表示声像。" },
    },
    "grainLink": {
      en: { t: "Grain Link", b: "Ties the grain length to time. Free uses the Size knob. = Delay makes every grain as long as the delay, the classic Tavrel, and follows it in Sync. A division follows the host tempo in either time mode, and uses the Size knob when there is no tempo. While linked, the readout shows the length in use." },
      fr: { t: "Lien de grain", b: "Lie la longueur des grains au temps. «\u00A0Libre\u00A0» utilise le bouton Taille. «\u00A0= Délai\u00A0» rend chaque grain aussi long que le délai, le Tavrel classique, et le suit en mode Synchro. Une valeur de note suit le tempo de l’hôte dans les deux modes de temps, et se rabat sur le bouton Taille en l’absence de tempo. Tant que le lien est actif, l’affichage indique la longueur utilisée." },
      "zh-Hans": { t: "颗粒联动", b: "把颗粒长度与时间绑定。「自由」使用「大小」旋钮。「= 延迟」让每个颗粒与延迟一样长，即经典的 Tavrel 效果，在同步模式下也随之变化。选择音符时值时，两种时间模式都跟随宿主速度；没有速度信息时改用「大小」旋钮。联动期间，读数显示实际使用的长度。" },
    },
    "abA": {
      en: { t: "Snapshot A", b: "Switch to snapshot A. The settings you leave are kept in B, so you can flip back and forth to compare. Snapshots last while the plugin is open and are not saved with the session." },
      fr: { t: "Instantané A", b: "Passez à l’instantané A. Les réglages que vous quittez sont conservés dans B\u00A0: basculez de l’un à l’autre pour comparer. Les instantanés durent tant que le plug-in est ouvert et ne sont pas enregistrés avec le projet." },
      "zh-Hans": { t: "快照 A", b: "切换到快照 A。离开时的设置保存在 B 中，可来回切换进行比较。快照只在插件打开期间保留，不随工程保存。" },
    },
    "abB": {
      en: { t: "Snapshot B", b: "Switch to snapshot B. The settings you leave are kept in A, so you can flip back and forth to compare. The first time, B starts as a copy of A. Snapshots last while the plugin is open and are not saved with the session." },
      fr: { t: "Instantané B", b: "Passez à l’instantané B. Les réglages que vous quittez sont conservés dans A\u00A0: basculez de l’un à l’autre pour comparer. La première fois, B part d’une copie de A. Les instantanés durent tant que le plug-in est ouvert et ne sont pas enregistrés avec le projet." },
      "zh-Hans": { t: "快照 B", b: "切换到快照 B。离开时的设置保存在 A 中，可来回切换进行比较。第一次切换时，B 是 A 的副本。快照只在插件打开期间保留，不随工程保存。" },
    },
    "abCopy": {
      en: { t: "Copy Snapshot", b: "Copies the snapshot you are on into the other one (A→B on A, B→A on B). Nothing you hear changes." },
      fr: { t: "Copier l’instantané", b: "Copie l’instantané en cours dans l’autre (A→B depuis A, B→A depuis B). Rien ne change à l’écoute." },
      "zh-Hans": { t: "复制快照", b: "把当前快照复制到另一个（在 A 上为 A→B，在 B 上为 B→A）。听到的声音不变。" },
    },
    "randomise": {
      en: { t: "Randomise", b: "Sets random values for the Random, Window and Drift controls plus Diffusion and Drive, and nothing else. Feedback Amount, the cut filters, Regen, Mix and Output are never touched. The settings from before are kept in the other snapshot, so one click on it takes you back." },
      fr: { t: "Tirage aléatoire", b: "Donne des valeurs au hasard aux commandes des sections Aléatoire, Fenêtre et Dérive, ainsi qu’à Diffusion et Saturation, et à rien d’autre. La quantité de réinjection, les filtres coupe-bas et coupe-haut, Régén., Mix et la section Sortie ne sont jamais modifiés. Les réglages d’avant sont conservés dans l’autre instantané\u00A0: un clic dessus vous y ramène." },
      "zh-Hans": { t: "随机化", b: "为「随机」、「窗口」、「漂移」三个区的控件以及「扩散」和「过载」设置随机值，其余一概不动。反馈量、高低切滤波器、「再生」、「混合」和「输出」区从不改变。之前的设置保存在另一个快照里，点一下它即可回去。" },
    },
    "knob-jitter": {
      en: { t: "Jitter", b: "Scatters the timing of each new grain. At zero the grains arrive on a strict grid, which combs sustained material; raise it and the wash loosens into a cloud." },
      fr: { t: "Rubato", b: "Rend irrégulier le départ de chaque nouveau grain. À zéro, les grains arrivent sur une grille stricte, ce qui filtre les sons tenus en peigne\u00A0; montez-le et la nappe se relâche en un nuage." },
      "zh-Hans": { t: "抖动", b: "打乱每个新颗粒的起始时刻。为零时颗粒严格按网格到来，会在持续音上形成梳状滤波；调高后，声响松散成一团云。" },
    },
    "knob-delayScatter": {
      en: { t: "Scatter", b: "Spreads how far back each grain reaches. Thickens the smear without moving the delay's rhythmic anchor, because the average reach is unchanged." },
      fr: { t: "Dispersion", b: "Varie la distance à laquelle chaque grain remonte dans le passé. Épaissit la traînée sans déplacer l’ancrage rythmique du délai, car la distance moyenne reste la même." },
      "zh-Hans": { t: "散布", b: "让每个颗粒往回读取的距离各不相同。加厚模糊感却不移动延迟的节奏锚点，因为平均距离不变。" },
    },
    "knob-sizeRandom": {
      en: { t: "Size Random", b: "Varies the length of each grain. Jitter alone leaves every grain the same shape; this removes the last of the regularity." },
      fr: { t: "Taille aléatoire", b: "Fait varier la longueur de chaque grain. Le Rubato seul laisse à tous les grains la même forme\u00A0; ce réglage efface ce qui reste de régularité." },
      "zh-Hans": { t: "大小随机", b: "改变每个颗粒的长度。只用「抖动」时，每个颗粒形状仍然相同；这个旋钮消除最后一点规律性。" },
    },
    "knob-gainRandom": {
      en: { t: "Gain Random", b: "Varies the level of each grain for depth and shimmer. Applied after the feedback tap, so it never changes how long the tail lasts." },
      fr: { t: "Gain aléatoire", b: "Fait varier le niveau de chaque grain pour plus de profondeur et de miroitement. Appliqué après la prise de réinjection, il ne change jamais la durée de la queue." },
      "zh-Hans": { t: "增益随机", b: "改变每个颗粒的电平，带来纵深与闪烁感。作用在反馈取出点之后，因此从不改变尾音的长短。" },
    },
    "combo-grainShape": {
      en: { t: "Shape", b: "The envelope each grain is played through. Hann is the shipped bell; Tukey holds its level and sounds more open; Expo-Decay plucks. Level is matched across all five, so this changes colour and not loudness." },
      fr: { t: "Forme", b: "L’enveloppe appliquée à chaque grain. Hann est la cloche d’origine\u00A0; Tukey tient son niveau et sonne plus ouvert\u00A0; Expo-Decay pince. Le niveau est égalisé entre les cinq formes\u00A0: ce réglage change la couleur, pas le volume." },
      "zh-Hans": { t: "形状", b: "每个颗粒所用的包络。Hann 是出厂默认的钟形；Tukey 保持电平，听起来更开阔；Expo-Decay 带拨弦感。五种形状的电平都经过匹配，因此改变的是音色而非响度。" },
    },
    "knob-grainTilt": {
      en: { t: "Tilt", b: "Moves the envelope's peak within the grain. Centre is the symmetric window. Turn up and each grain swells slowly then cuts — backwards-swell-into-a-transient, the reason to reach for a Tavrel. Turn down for a plucked, decaying grain." },
      fr: { t: "Inclinaison", b: "Déplace le sommet de l’enveloppe dans le grain. Au centre, la fenêtre est symétrique. Montez-le et chaque grain enfle lentement puis coupe net — la montée inversée qui bute sur une attaque, la raison d’être d’un Tavrel. Baissez-le pour un grain pincé qui s’éteint." },
      "zh-Hans": { t: "倾斜", b: "移动包络峰值在颗粒中的位置。居中为对称窗口。调高后，每个颗粒缓缓涌起再戛然而止——反向渐强直撞瞬态，正是选用 Tavrel 的理由。调低则得到拨弦般逐渐衰减的颗粒。" },
    },
    "knob-tukeyTaper": {
      en: { t: "Taper", b: "How much of the Tukey grain is tapered. Low is nearly rectangular — a fast edge, open and gated. 1.00 is the full raised cosine, which is exactly the Hann window. Level is matched across the whole range, so this changes character and not loudness. Applies to the Tukey shape only." },
      fr: { t: "Biseau", b: "La part du grain Tukey qui est biseautée. En bas, la fenêtre est presque rectangulaire — un front raide, ouvert, tranché comme par un gate. À 1.00, c’est le cosinus surélevé complet, soit exactement la fenêtre Hann. Le niveau est égalisé sur toute la course\u00A0: ce réglage change le caractère, pas le volume. Ne concerne que la forme Tukey." },
      "zh-Hans": { t: "渐变", b: "Tukey 颗粒中渐变部分所占的比例。低值时近乎矩形——边沿陡峭，开阔而带门限感。1.00 为完整的升余弦，正好等于 Hann 窗。整个范围内电平都经过匹配，因此改变的是特性而非响度。仅对 Tukey 形状有效。" },
    },
    "envelopeCell": {
      en: { t: "Envelope", b: "The amplitude envelope applied to every grain, as Shape, Tilt and Taper currently set it. Time runs left to right across one grain; the dotted line is the halfway point." },
      fr: { t: "Enveloppe", b: "L’enveloppe d’amplitude appliquée à chaque grain, telle que la règlent en ce moment Forme, Inclinaison et Biseau. Le temps s’écoule de gauche à droite sur la durée d’un grain\u00A0; la ligne pointillée en marque le milieu." },
      "zh-Hans": { t: "包络", b: "作用于每个颗粒的振幅包络，由当前的「形状」、「倾斜」和「渐变」决定。时间从左到右跨越一个颗粒；虚线标出中点。" },
    },
    "knob-grainCount": {
      en: { t: "Grain Count", b: "The most grains allowed to overlap at once, which Density then scales into. Raise it for a denser, smoother, more reverb-like wash; the shipped setting is 8. Density at zero always gives two overlapping grains whatever this is set to." },
      fr: { t: "Nombre de grains", b: "Le nombre maximal de grains qui peuvent se chevaucher, dans lequel la Densité puise ensuite. Montez-le pour une nappe plus dense, plus lisse, plus proche d’une réverbération\u00A0; le réglage d’origine est 8. Avec la Densité à zéro, deux grains se chevauchent toujours, quelle que soit cette valeur." },
      "zh-Hans": { t: "颗粒数量", b: "允许同时重叠的颗粒上限，「密度」再在此范围内缩放。调高可得到更密、更顺滑、更像混响的声响；出厂设置为 8。「密度」为零时，无论这里设为多少，始终是两个颗粒重叠。" },
    },
    "grainMeter": {
      en: { t: "Grain Meter", b: "Grains actually sounding right now, and the overlap Size, Density and Count are producing between them. Reads zero when nothing is playing." },
      fr: { t: "Compteur de grains", b: "Les grains qui sonnent réellement en ce moment, et le recouvrement que produisent ensemble Taille, Densité et Nombre. Affiche zéro quand rien ne joue." },
      "zh-Hans": { t: "颗粒读数", b: "此刻实际发声的颗粒数，以及「大小」、「密度」和「数量」共同造成的重叠度。没有声音播放时显示为零。" },
    },
    "freezeSegments": {
      en: { t: "Freeze", b: "Stops writing into the buffer while the grains keep reading it, so the wash holds indefinitely. Dry passes through untouched, and the buffer resumes capturing where it left off on release." },
      fr: { t: "Gel", b: "Cesse d’écrire dans la mémoire tampon pendant que les grains continuent de la lire\u00A0: la nappe tient indéfiniment. Le signal sec passe sans changement et, quand le gel cesse, la mémoire reprend l’enregistrement là où elle s’était arrêtée." },
      "zh-Hans": { t: "冻结", b: "停止向缓冲区写入，颗粒则继续从中读取，声响便无限延续。干声原样通过；解除冻结后，缓冲区从中断处继续录入。" },
    },
    "combo-freezeLength": {
      en: { t: "Length", b: "How much a freeze loops. Ring holds everything captured so far, up to about 14 s. Delay holds only what the grains are reading — the delay plus two grains — so a short phrase repeats instead of cycling through older material. 1 Bar and 2 Bars follow the host tempo, and act as Delay when there is none. Applies the next time Freeze engages." },
      fr: { t: "Longueur", b: "Ce que le gel fait boucler. «\u00A0Mémoire\u00A0» retient tout ce qui a été capté jusqu’ici, jusqu’à 14\u00A0s environ. «\u00A0Délai\u00A0» ne retient que ce que lisent les grains (le délai plus deux grains)\u00A0: une courte phrase se répète alors au lieu de parcourir des passages plus anciens. «\u00A01 mesure\u00A0» et «\u00A02 mesures\u00A0» suivent le tempo de l’hôte et se comportent comme «\u00A0Délai\u00A0» en son absence. S’applique au prochain enclenchement du gel." },
      "zh-Hans": { t: "长度", b: "冻结时循环多长的内容。「环形」保留至今录下的全部内容，最长约 14 秒。「延迟」只保留颗粒正在读取的部分（延迟时间加两个颗粒），因此短乐句会反复重现，而不会轮转到更早的素材。「1 小节」和「2 小节」跟随宿主速度，没有速度信息时等同于「延迟」。下次启用冻结时生效。" },
    },
    "knob-direction": {
      en: { t: "Direction", b: "How many grains play forwards instead of backwards. At zero every grain is reversed. Turn it up and forward grains blend in as a clean delay tap — add Scatter to break them apart into a forward cloud. Level is matched across the whole range." },
      fr: { t: "Sens", b: "La part des grains joués à l’endroit plutôt qu’à l’envers. À zéro, tous les grains sont inversés. Montez-le et les grains à l’endroit se mêlent au son comme une répétition de délai nette — ajoutez de la Dispersion pour les éparpiller en un nuage à l’endroit. Le niveau est égalisé sur toute la course." },
      "zh-Hans": { t: "方向", b: "有多少颗粒正向而非反向播放。为零时所有颗粒都反向。调高后，正向颗粒像一路干净的延迟抽头那样融入——再加些「散布」，可把它们打散成一团正向的颗粒云。整个范围内电平都经过匹配。" },
    },
    "knob-regenMakeup": {
      en: { t: "Regen", b: "Extra gain inside the feedback loop. The topology loses about 7 dB each time round, so at zero even Feedback 100 eventually fades; raise this to reach true endless wash and, past it, self-oscillation into the loop's soft clip." },
      fr: { t: "Régén.", b: "Un gain d’appoint dans la boucle de réinjection. Le circuit perd environ 7\u00A0dB à chaque tour\u00A0: à zéro, même une réinjection à 100 finit par s’éteindre. Montez-le pour obtenir une nappe vraiment sans fin et, au-delà, une auto-oscillation qui vient buter sur l’écrêtage doux de la boucle." },
      "zh-Hans": { t: "再生", b: "反馈回路内的额外增益。这种结构每循环一圈约损失 7 dB，所以为零时即使「反馈」开到 100 也终将消退；调高它可得到真正无尽的声响，再往上则会自激振荡，撞进回路的软削波。" },
    },
    "sourceSegments": {
      en: { t: "Source", b: "What each grain reads. Mono sums the input before granulating, so Width spreads copies of one signal. Stereo reads left or right per grain, following that grain's position, so a wide source keeps its image through the wash." },
      fr: { t: "Entrée", b: "Ce que lit chaque grain. Mono additionne l’entrée avant de la découper en grains\u00A0: la Largeur répartit alors des copies d’un même signal. Stéréo lit la gauche ou la droite selon la position de chaque grain, si bien qu’une source large garde son image à travers la nappe." },
      "zh-Hans": { t: "声源", b: "每个颗粒读取什么。「单声道」在颗粒化之前先把输入合成一路，「宽度」铺开的便是同一信号的多个副本。「立体声」按各颗粒的位置逐个读取左声道或右声道，因此宽阔的声源穿过整片声响后仍保有声像。" },
    },
    "knob-duck": {
      en: { t: "Duck", b: "Pulls the wash down while the dry signal is playing and lets it swell back in the gaps. At zero the wet is untouched. It never changes how long the tail lasts — only when you hear it." },
      fr: { t: "Ducking", b: "Abaisse la nappe pendant que le signal sec joue et la laisse remonter dans les silences. À zéro, le signal traité reste intact. Le ducking ne change jamais la durée de la queue — seulement le moment où vous l’entendez." },
      "zh-Hans": { t: "闪避", b: "干声演奏时压低声响，在间隙中让它重新涌起。为零时湿声不受影响。它从不改变尾音的长短——只改变你何时听到它。" },
    },
    "knob-driftRate": {
      en: { t: "Drift Rate", b: "How fast the delay time wanders. Slow settings read as tape wow under a long wash; fast ones as vibrato on the tail. Has no effect until Depth is raised." },
      fr: { t: "Vitesse de dérive", b: "La vitesse à laquelle le temps de délai fluctue. Lente, elle évoque le pleurage d’une bande sous une longue nappe\u00A0; rapide, un vibrato sur la queue. Sans effet tant que l’Ampleur est à zéro." },
      "zh-Hans": { t: "漂移速率", b: "延迟时间游移的快慢。慢速时像长尾音下磁带的抖晃；快速时像尾音上的颤音。调高「深度」之前不起作用。" },
    },
    "knob-driftDepth": {
      en: { t: "Drift Depth", b: "How far the delay time wanders, as a share of whatever the delay is set to. Each grain is fixed at the moment it starts, so this smears and detunes the tail without ever clicking." },
      fr: { t: "Ampleur de dérive", b: "L’ampleur des fluctuations du temps de délai, en proportion du délai réglé. Chaque grain est figé au moment où il démarre\u00A0: la queue se brouille et se désaccorde sans jamais produire de clic." },
      "zh-Hans": { t: "漂移深度", b: "延迟时间游移的幅度，以当前延迟设定的比例计。每个颗粒在开始时即已固定，因此它会让尾音模糊、失谐，却从不产生咔嗒声。" },
    },
    "knob-diffusion": {
      en: { t: "Diffusion", b: "Smears each repeat as it recirculates, so the tail blurs into a wash instead of restating the grain cloud verbatim. It cannot make the delay louder or push it into feedback — it only rearranges what is already there." },
      fr: { t: "Diffusion", b: "Estompe chaque répétition à mesure qu’elle recircule, si bien que la queue se fond en nappe au lieu de répéter le nuage de grains à l’identique. La diffusion ne peut ni rendre le délai plus fort ni l’emballer en larsen — elle ne fait que réarranger ce qui est déjà là." },
      "zh-Hans": { t: "扩散", b: "让每次重复在循环中变得模糊，使尾音融成一片，而不是原样重现颗粒云。它不会让延迟变响，也不会把它推向失控反馈——只是重新排列已有的声音。" },
    },
    "knob-drive": {
      en: { t: "Drive", b: "Saturates the feedback loop at a matched level, so it changes the tail's colour rather than its length. Loud repeats compress and dull while quiet ones stay clean, which makes the tail bloom as it decays. Regen Makeup sets how long the tail lasts; this sets what it sounds like." },
      fr: { t: "Saturation", b: "Sature la boucle de réinjection à niveau égalisé\u00A0: elle change la couleur de la queue plutôt que sa durée. Les répétitions fortes se compriment et s’assourdissent tandis que les faibles restent claires, si bien que la queue s’épanouit en s’éteignant. Régén. règle la durée de la queue\u00A0; la saturation, son timbre." },
      "zh-Hans": { t: "过载", b: "以匹配的电平让反馈回路饱和，因此改变的是尾音的音色而非长度。响的重复被压缩、变暗，轻的仍保持干净，使尾音在衰减中逐渐绽放。「再生」决定尾音持续多久；「过载」则决定尾音听起来如何。" },
    },
  },

  LABELS: {
    "label.subtitle": { en: { t: "Granular Tavrel · A Field Guide" }, fr: { t: "Tavrel granulaire · Guide de terrain" }, "zh-Hans": { t: "颗粒 Tavrel · 野外图鉴" } },
    "label.save": { en: { t: "Save" }, fr: { t: "Enreg." }, "zh-Hans": { t: "保存" } },
    "label.load": { en: { t: "Load" }, fr: { t: "Ouvrir" }, "zh-Hans": { t: "载入" } },
    "label.delete": { en: { t: "Delete" }, fr: { t: "Suppr." }, "zh-Hans": { t: "删除" } },
    "ui.confirm": { en: { t: "Confirm?" }, fr: { t: "Confirmer\u00A0?" }, "zh-Hans": { t: "确认？" } },
    "ui.notSaved": { en: { t: "Not saved" }, fr: { t: "Non enregistré" }, "zh-Hans": { t: "未保存" } },
    "ui.notLoaded": { en: { t: "Not loaded" }, fr: { t: "Non chargé" }, "zh-Hans": { t: "未载入" } },
    "presetCat.swells": { en: { t: "Swells" }, fr: { t: "Montées" }, "zh-Hans": { t: "渐强" } },
    "presetCat.vocals": { en: { t: "Vocals" }, fr: { t: "Voix" }, "zh-Hans": { t: "人声" } },
    "presetCat.rhythmic": { en: { t: "Rhythmic" }, fr: { t: "Rythmiques" }, "zh-Hans": { t: "节奏" } },
    "presetCat.ambient": { en: { t: "Ambient" }, fr: { t: "Ambiances" }, "zh-Hans": { t: "氛围" } },
    "presetCat.dark": { en: { t: "Dark" }, fr: { t: "Sombres" }, "zh-Hans": { t: "暗色" } },
    "presetCat.glitch": { en: { t: "Glitch & Texture" }, fr: { t: "Glitch et textures" }, "zh-Hans": { t: "故障与质感" } },
    "presetCat.lofi": { en: { t: "Lo-Fi & Drive" }, fr: { t: "Lo-fi et saturation" }, "zh-Hans": { t: "低保真与过载" } },
    "presetCat.motion": { en: { t: "Motion & Width" }, fr: { t: "Mouvement et largeur" }, "zh-Hans": { t: "运动与宽度" } },
    "presetCat.user": { en: { t: "User" }, fr: { t: "Utilisateur" }, "zh-Hans": { t: "用户" } },
    "label.hoverHelp": { en: { t: "Hover help" }, fr: { t: "Aide au survol" }, "zh-Hans": { t: "悬停提示" } },
    "ui.on": { en: { t: "On" }, fr: { t: "Marche" }, "zh-Hans": { t: "开" } },
    "ui.off": { en: { t: "Off" }, fr: { t: "Arrêt" }, "zh-Hans": { t: "关" } },
    "label.time": { en: { t: "Time" }, fr: { t: "Temps" }, "zh-Hans": { t: "时间" } },
    "label.free": { en: { t: "Free" }, fr: { t: "Libre" }, "zh-Hans": { t: "自由" } },
    "label.sync": { en: { t: "Sync" }, fr: { t: "Synchro" }, "zh-Hans": { t: "同步" } },
    "label.grain": { en: { t: "Grain" }, fr: { t: "Grain" }, "zh-Hans": { t: "颗粒" } },
    "label.size": { en: { t: "Size" }, fr: { t: "Taille" }, "zh-Hans": { t: "大小" } },
    "label.amount": { en: { t: "Amount" }, fr: { t: "Quantité" }, "zh-Hans": { t: "量" } },
    "label.output": { en: { t: "Output" }, fr: { t: "Sortie" }, "zh-Hans": { t: "输出" } },
    "label.random": { en: { t: "Random" }, fr: { t: "Aléatoire" }, "zh-Hans": { t: "随机" } },
    "label.sizeRnd": { en: { t: "Size Rnd" }, fr: { t: "Taille alé." }, "zh-Hans": { t: "大小随机" } },
    "label.gainRnd": { en: { t: "Gain Rnd" }, fr: { t: "Gain alé." }, "zh-Hans": { t: "增益随机" } },
    "label.window": { en: { t: "Window" }, fr: { t: "Fenêtre" }, "zh-Hans": { t: "窗口" } },
    "label.tilt": { en: { t: "Tilt" }, fr: { t: "Inclinaison" }, "zh-Hans": { t: "倾斜" } },
    "label.taper": { en: { t: "Taper" }, fr: { t: "Biseau" }, "zh-Hans": { t: "渐变" } },
    "label.count": { en: { t: "Count" }, fr: { t: "Nombre" }, "zh-Hans": { t: "数量" } },
    "label.motion": { en: { t: "Motion" }, fr: { t: "Mouvement" }, "zh-Hans": { t: "运动" } },
    "label.off": { en: { t: "Off" }, fr: { t: "Arrêt" }, "zh-Hans": { t: "关" } },
    "label.mono": { en: { t: "Mono" }, fr: { t: "Mono" }, "zh-Hans": { t: "单声道" } },
    "label.stereo": { en: { t: "Stereo" }, fr: { t: "Stéréo" }, "zh-Hans": { t: "立体声" } },
    "label.drift": { en: { t: "Drift" }, fr: { t: "Dérive" }, "zh-Hans": { t: "漂移" } },
    "label.rate": { en: { t: "Rate" }, fr: { t: "Vitesse" }, "zh-Hans": { t: "速率" } },
    "label.depth": { en: { t: "Depth" }, fr: { t: "Ampleur" }, "zh-Hans": { t: "深度" } },
    "label.active": { en: { t: "Active" }, fr: { t: "Actifs" }, "zh-Hans": { t: "活跃" } },
    "label.overlap": { en: { t: "Overlap" }, fr: { t: "Recouvr." }, "zh-Hans": { t: "重叠" } },
    "label.footer": {
      en: { t: "Drag vertically · shift for fine · wheel or arrows to trim · double-click to reset" },
      fr: { t: "Glisser · Maj pour un réglage fin · molette ou flèches · double-clic pour réinitialiser" },
      "zh-Hans": { t: "垂直拖动 · 按住 Shift 精调 · 滚轮或方向键微调 · 双击重置" },
    },
    "aria.presetPrev": { en: { t: "Previous preset" }, fr: { t: "Préréglage précédent" }, "zh-Hans": { t: "上一个预设" } },
    "aria.presetNext": { en: { t: "Next preset" }, fr: { t: "Préréglage suivant" }, "zh-Hans": { t: "下一个预设" } },
    "aria.presetList": { en: { t: "Presets" }, fr: { t: "Préréglages" }, "zh-Hans": { t: "预设列表" } },
    "aria.langSelect": { en: { t: "Interface language" }, fr: { t: "Langue de l’interface" }, "zh-Hans": { t: "界面语言" } },
    "aria.helpToggle": { en: { t: "Toggle hover help" }, fr: { t: "Activer ou désactiver l’aide au survol" }, "zh-Hans": { t: "开关悬停提示" } },
    "aria.noteDivision": { en: { t: "Note Division" }, fr: { t: "Valeur de note" }, "zh-Hans": { t: "音符时值" } },
    "aria.grainShape": { en: { t: "Grain Shape" }, fr: { t: "Forme du grain" }, "zh-Hans": { t: "颗粒形状" } },
    "aria.envCanvas": { en: { t: "Grain amplitude envelope" }, fr: { t: "Enveloppe d’amplitude du grain" }, "zh-Hans": { t: "颗粒振幅包络" } },
    "aria.grainCanvas": { en: { t: "Live grain display" }, fr: { t: "Affichage des grains en direct" }, "zh-Hans": { t: "实时颗粒显示" } },
    "aria.sourceMode": { en: { t: "Source Mode" }, fr: { t: "Mode d’entrée" }, "zh-Hans": { t: "声源模式" } },
    "aria.freezeLength": { en: { t: "Freeze Length" }, fr: { t: "Longueur du gel" }, "zh-Hans": { t: "冻结长度" } },
    "opt.freezeLength.ring": { en: { t: "Ring" }, fr: { t: "Mémoire" }, "zh-Hans": { t: "环形" } },
    "opt.freezeLength.delay": { en: { t: "Delay" }, fr: { t: "Délai" }, "zh-Hans": { t: "延迟" } },
    "opt.freezeLength.oneBar": { en: { t: "1 Bar" }, fr: { t: "1 mesure" }, "zh-Hans": { t: "1 小节" } },
    "opt.freezeLength.twoBars": { en: { t: "2 Bars" }, fr: { t: "2 mesures" }, "zh-Hans": { t: "2 小节" } },
    "aria.grainLink": { en: { t: "Grain Link" }, fr: { t: "Lien de grain" }, "zh-Hans": { t: "颗粒联动" } },
    "opt.grainLink.free": { en: { t: "Free" }, fr: { t: "Libre" }, "zh-Hans": { t: "自由" } },
    "opt.grainLink.delay": { en: { t: "= Delay" }, fr: { t: "= Délai" }, "zh-Hans": { t: "= 延迟" } },
    "opt.grainLink.division": { en: { t: "Division" }, fr: { t: "Valeur de note" }, "zh-Hans": { t: "音符时值" } },
    "aria.abGroup": { en: { t: "A/B compare" }, fr: { t: "Comparaison A/B" }, "zh-Hans": { t: "A/B 对比" } },
  },
});

// Hover-help anchors, in page order: [selector, I18N key]. An entry may add a
// wrapper selector (the tip goes on the nearest enclosing match) and
// placeholder values; none of these needs either.
export const TIP_BINDINGS = Object.freeze([
  ["#gear-btn", "settings"],
  ["#lang-select", "lang-select"],
  ["#tips-toggle", "tips-toggle"],
  ["#syncSegments", "syncSegments"],
  ["#knob-delayTime", "knob-delayTime"],
  ["#combo-noteDivision", "combo-noteDivision"],
  ["#knob-grainSize", "knob-grainSize"],
  ["#knob-density", "knob-density"],
  ["#knob-feedback", "knob-feedback"],
  ["#knob-lowCut", "knob-lowCut"],
  ["#knob-highCut", "knob-highCut"],
  ["#knob-width", "knob-width"],
  ["#knob-mix", "knob-mix"],
  ["#levelMeter", "levelMeter"],
  ["#grainCanvas", "grainView"],
  ["#grain-link", "grainLink"],
  ["#ab-a", "abA"],
  ["#ab-b", "abB"],
  ["#ab-copy", "abCopy"],
  ["#ab-random", "randomise"],
  ["#knob-jitter", "knob-jitter"],
  ["#knob-delayScatter", "knob-delayScatter"],
  ["#knob-sizeRandom", "knob-sizeRandom"],
  ["#knob-gainRandom", "knob-gainRandom"],
  ["#combo-grainShape", "combo-grainShape"],
  ["#knob-grainTilt", "knob-grainTilt"],
  ["#knob-tukeyTaper", "knob-tukeyTaper"],
  ["#envelopeCell", "envelopeCell"],
  ["#knob-grainCount", "knob-grainCount"],
  ["#grainMeter", "grainMeter"],
  ["#freezeSegments", "freezeSegments"],
  ["#combo-freezeLength", "combo-freezeLength"],
  ["#knob-direction", "knob-direction"],
  ["#knob-regenMakeup", "knob-regenMakeup"],
  ["#sourceSegments", "sourceSegments"],
  ["#knob-duck", "knob-duck"],
  ["#knob-driftRate", "knob-driftRate"],
  ["#knob-driftDepth", "knob-driftDepth"],
  ["#knob-diffusion", "knob-diffusion"],
  ["#knob-drive", "knob-drive"],
].map((binding) => Object.freeze(binding)));

// A tip's {t: title, b: body} in `lang`, English when the tip has no such
// language. `vars` fills {name} placeholders from its own keys only (an
// inherited "constructor" or "__proto__" fills nothing); a value that is
// itself a tip key stands for that tip's title. An unknown key shows itself,
// so a missing tip is visible on the page rather than blank.
export function tr(key, lang, vars) {
  if (!Object.hasOwn(I18N, key)) {
    console.warn("i18n: missing key " + String(key));
    return { t: String(key), b: "" };
  }
  const inLanguage = (entry) => (Object.hasOwn(entry, lang) ? entry[lang] : entry.en);
  const { t, b } = inLanguage(I18N[key]);
  if (vars === undefined || vars === null)
    return { t, b };
  const fill = (text) => text.replace(/\{(\w+)\}/g, (placeholder, name) => {
    if (!Object.hasOwn(vars, name))
      return placeholder;
    const value = String(vars[name]);
    return Object.hasOwn(I18N, value) ? inLanguage(I18N[value]).t : value;
  });
  return { t: fill(t), b: fill(b) };
}
